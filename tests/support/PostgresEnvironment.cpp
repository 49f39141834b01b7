/*
 * Keeps one server and one start error in function-local statics, which the static accessors read
 * from any test.
 */
#include "tests/support/PostgresEnvironment.hpp"

namespace tessary_test {
namespace {

std::unique_ptr<PrivatePostgres>& instance() {
    static std::unique_ptr<PrivatePostgres> server;
    return server;
}

std::string& problem() {
    static std::string text;
    return text;
}

}  // namespace

void PostgresEnvironment::SetUp() {
    if (!PrivatePostgres::binaries()) return;
    try {
        instance() = std::make_unique<PrivatePostgres>();
    } catch (const std::exception& error) {
        // Kept instead of thrown: tests that need the server fail with this text, the others still
        // run.
        problem() = error.what();
    }
}

void PostgresEnvironment::TearDown() { instance().reset(); }

PrivatePostgres* PostgresEnvironment::server() { return instance().get(); }

const std::string& PostgresEnvironment::startProblem() { return problem(); }

std::string PostgresEnvironment::freshDatabase() {
    static int made = 0;
    // Gives test1, then test2; server() must not be null here.
    return server()->createDatabase("test" + std::to_string(++made));
}

}  // namespace tessary_test
