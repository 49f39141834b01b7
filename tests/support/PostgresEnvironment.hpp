#pragma once

// One private PostgreSQL for a whole test executable, started before its
// first test and ended after its last (also when tests fail). Tests that need
// it call `TESSARY_NEED_POSTGRES()` and make a database of their own.

#include "tests/support/PrivatePostgres.hpp"

#include <gtest/gtest.h>

#include <memory>
#include <string>

namespace tessary_test {

class PostgresEnvironment final : public testing::Environment {
public:
    void SetUp() override;
    void TearDown() override;

    // None when PostgreSQL is not installed.
    static PrivatePostgres* server();
    // Why an installed server did not start; empty when it did.
    static const std::string& startProblem();
    // A fresh database with a name unique in the run; its connection text.
    static std::string freshDatabase();
};

}  // namespace tessary_test

#define TESSARY_NEED_POSTGRES()                                                        \
    do {                                                                               \
        if (!::tessary_test::PostgresEnvironment::startProblem().empty())              \
            FAIL() << ::tessary_test::PostgresEnvironment::startProblem();             \
        if (!::tessary_test::PostgresEnvironment::server())                            \
            GTEST_SKIP() << "PostgreSQL is not installed (/usr/lib/postgresql/*/bin)"; \
    } while (false)
