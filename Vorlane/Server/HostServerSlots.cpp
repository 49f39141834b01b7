#include "Vorlane/Server/HostServer.hpp"

#include "Vorlane/Server/HostError.hpp"
#include "Vorlane/Server/Log.hpp"

#include <algorithm>
#include <exception>
#include <stdexcept>

namespace vorlane {

namespace {

std::string remoteText(const StreamSession& session) {
    std::lock_guard guard(session.sendLock);
    return session.connection ? session.connection->remote().text() : std::string("nowhere");
}

}  // namespace

std::string HostServer::shapeText(const StreamSession& session) const {
    std::lock_guard guard(session.sendLock);
    const auto& shape = session.shape;
    return std::to_string(shape.pixelWidth) + "x" + std::to_string(shape.pixelHeight) + " @ " +
           std::to_string(shape.fps) + " fps, " + std::to_string(shape.bitrateKbps) + " kbit/s";
}

std::string HostServer::quoted(std::string_view name) {
    std::string text(1, '"');
    text.append(outsideText(name));
    text.push_back('"');
    return text;
}

platform::crypto::Key32 HostServer::keyOf(const ostrel::Bytes& clientKey) {
    platform::crypto::Key32 key{};
    std::copy_n(clientKey.begin(), std::min(clientKey.size(), key.size()), key.begin());
    return key;
}

void HostServer::releaseConnection(const std::shared_ptr<platform::Connection>& connection) {
    if (!connection || slotHolds(connection.get())) return;
    if (std::find(punchLinks_.begin(), punchLinks_.end(), connection) != punchLinks_.end()) return;
    strangers_.erase(connection.get());
    connection->cancel();
}

void HostServer::stopSession(const std::shared_ptr<StreamSession>& session) {
    // The stop holds only the session and the server weakly; whether its
    // connection may be cancelled is decided on MAIN once it is over, since a
    // newer session of the same client may have taken that connection.
    std::weak_ptr<HostServer> weak = weak_from_this();
    session->stop([weak, session](std::exception_ptr) {
        std::shared_ptr<platform::Connection> connection;
        {
            std::lock_guard guard(session->sendLock);
            connection = session->connection;
        }
        if (auto server = weak.lock()) server->releaseConnection(connection);
        else if (connection) connection->cancel();
        log("session stopped");
    });
}

void HostServer::startSession(const std::shared_ptr<StreamSession>& session, const std::string& deviceName) {
    auto old = session_;
    endSecondSession("its first display is replaced");
    session_ = session;
    connectedDeviceName_ = deviceName;
    strangers_.erase(session->connection.get());
    log(quoted(deviceName) + " connected from " + remoteText(*session) + ": " + shapeText(*session));

    // The start holds the server and both sessions until it is over.
    auto self = shared_from_this();
    auto begin = [self, session] {
        session->start([self, session](std::exception_ptr failure) {
            if (!failure) return;
            log("could not start session: " + describe(failure));
            self->retryNotBefore_ = self->now() + 5;
            if (self->session_ == session) {
                self->session_.reset();
                self->connectedDeviceName_.reset();
            }
            self->stopSession(session);
        });
    };
    if (old) {
        old->stop([self, old, begin](std::exception_ptr) {
            std::shared_ptr<platform::Connection> connection;
            {
                std::lock_guard guard(old->sendLock);
                connection = old->connection;
            }
            self->releaseConnection(connection);
            log("session stopped");
            begin();
        });
    } else {
        begin();
    }
}

void HostServer::startSecondSession(const std::shared_ptr<StreamSession>& session, const std::string& deviceName) {
    if (!session_) return;
    secondSession_ = session;
    releasedQuietSecond_ = false;
    secondIsPlaced_ = false;
    strangers_.erase(session->connection.get());
    log(quoted(deviceName) + " asks for a second display from " + remoteText(*session) + ": " +
        shapeText(*session));

    // Placing the displays side by side comes with the display helper; the
    // flag still follows the second display's readiness.
    std::weak_ptr<HostServer> weak = weak_from_this();
    session->onDisplayReady = [weak](std::uint32_t) {
        if (auto server = weak.lock()) server->main().post([weak] {
            if (auto server = weak.lock()) server->secondIsPlaced_ = true;
        });
    };

    auto self = shared_from_this();
    session->start([self, session](std::exception_ptr failure) {
        if (!failure) return;
        log("could not start the second display: " + describe(failure));
        self->secondRetryNotBefore_ = self->now() + 5;
        if (self->secondSession_ == session) self->secondSession_.reset();
        self->stopSession(session);
    });
}

void HostServer::startControlSession(const std::shared_ptr<StreamSession>& session, const std::string& deviceName) {
    if (auto old = controlSession_) {
        controlSession_.reset();
        stopSession(old);
    }
    controlSession_ = session;
    strangers_.erase(session->connection.get());
    log(quoted(deviceName) + " is used as a keyboard and trackpad, from " + remoteText(*session));

    auto self = shared_from_this();
    session->start([self, session](std::exception_ptr failure) {
        if (!failure) return;
        log("could not start keyboard use: " + describe(failure));
        if (self->controlSession_ == session) self->controlSession_.reset();
        self->stopSession(session);
    });
}

void HostServer::rememberRate() {
    if (!session_ || !sessionKey_) return;
    std::lock_guard guard(session_->sendLock);
    if (session_->clientReports.size() < 3) return;
    lastRates_[keyOf(*sessionKey_)] = RememberedRate{session_->bitrate.targetKbps(), now()};
}

void HostServer::endSession(const std::string& reason) {
    if (!session_) return;
    endSecondSession("its first display is ending");
    rememberRate();
    auto ending = std::move(session_);
    session_.reset();
    sessionKey_.reset();
    connectedDeviceName_.reset();
    log("ending session: " + reason);
    stopSession(ending);
}

void HostServer::endSecondSession(const std::string& reason) {
    if (!secondSession_) return;
    auto ending = std::move(secondSession_);
    secondSession_.reset();
    secondIsPlaced_ = false;
    log("ending the second display: " + reason);
    stopSession(ending);
}

void HostServer::endControlSession(const std::string& reason) {
    if (!controlSession_) return;
    auto ending = std::move(controlSession_);
    controlSession_.reset();
    log("ending keyboard use: " + reason);
    stopSession(ending);
}

void HostServer::endSession(platform::ByteView ofDevice, const std::string& reason) {
    const ostrel::Bytes key(ofDevice.begin(), ofDevice.end());
    // A forgotten device loses every session it holds, keyboard use included.
    if (sessionKey_ && *sessionKey_ == key) endSession(reason);
    if (secondSession_ && secondSession_->clientKey == key) endSecondSession(reason);
    if (controlSession_ && controlSession_->clientKey == key) endControlSession(reason);
}

}  // namespace vorlane
