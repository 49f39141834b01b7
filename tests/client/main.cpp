#include "tests/client/ScriptedClient.hpp"

int main(int argc, char** argv) {
    auto options = tessary_client::Options::parse(argc, argv);
    if (!options) return 1;
    tessary_client::ScriptedClient client(std::move(*options));
    return client.run();
}
