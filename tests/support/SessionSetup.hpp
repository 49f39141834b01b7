#pragma once

// The setup of a session for tests on the fake environment: a first display
// of 1280x720 at 30 fps, 4000 kbit/s to start, keys from `key`.

#include "Vorlane/Session/StreamSession.hpp"

#include <memory>

namespace tessary_test {

inline vorlane::StreamSessionSetup sessionSetup(std::shared_ptr<platform::Connection> connection,
                                                const platform::crypto::Key32& key,
                                                std::shared_ptr<vorlane::SessionEnvironment> environment) {
    vorlane::StreamSessionSetup setup;
    setup.connection = std::move(connection);
    setup.hello = ostrel::Hello(1280, 720, 30, 4000);
    setup.sender = std::make_shared<ostrel::SecureSender>(key);
    setup.receiver = std::make_shared<ostrel::SecureReceiver>(key);
    setup.startKbps = 4000;
    setup.ceilingKbps = 20000;
    setup.floorKbps = 500;
    setup.environment = std::move(environment);
    return setup;
}

}  // namespace tessary_test
