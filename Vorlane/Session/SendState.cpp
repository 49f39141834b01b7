#include "Vorlane/Session/SendState.hpp"

#include "Ostrel/Reach/LocalNetwork.hpp"

#include "Ostrel/Wire/Envelope.hpp"
#include "Ostrel/Wire/MessageFragment.hpp"
#include "Vorlane/Session/RateAdaptation.hpp"

#include <algorithm>
#include <utility>

namespace vorlane {

SendState::SendState(SendKeys keys, ostrel::BitrateController bitrate, double uptime, std::shared_ptr<LinkLimiter> limiter)
    : limiter(std::move(limiter)),
      keys_(std::move(keys)),
      bitrate_(bitrate),
      budget_(std::max(bitrate_.targetKbps(), 1), uptime) {}

bool SendState::send(const ostrel::Packet& packet) {
    std::shared_ptr<platform::Connection> target;
    std::optional<ostrel::Bytes> sealed;
    {
        std::lock_guard guard(sendLock);
        if (!keys_.sender || !keys_.connection) return false;
        sealed = keys_.sender->seal(packet.encode());
        target = keys_.connection;
    }
    if (!sealed) return false;
    const ostrel::Bytes datagram = ostrel::Envelope::transport(std::move(*sealed)).encode();
    if (limiter && !limiter->allows(datagram.size())) return false;
    return !target->send(datagram);
}

void SendState::sendMessage(const ostrel::HostMessage& message, int times) {
    const auto bytes = message.encode();
    if (!bytes) return;
    const std::uint16_t messageID = takeMessageID();
    const auto packets = ostrel::MessageFragment::packets(messageID, *bytes);
    if (!packets) return;
    for (int pass = 0; pass < times; ++pass) {
        for (const auto& packet : *packets) send(packet);
    }
}

std::shared_ptr<platform::Connection> SendState::resume(SendKeys keys) {
    std::lock_guard guard(sendLock);
    auto old = std::exchange(keys_, std::move(keys)).connection;
    parked_ = false;
    bytesSinceReport_ = 0;
    lastReportTime_.reset();
    if (bitrate_.holdReports() < 4) bitrate_.hold(4);
    return old;
}

void SendState::close() {
    std::lock_guard guard(sendLock);
    stopped_ = true;
}

bool SendState::isOpen() const {
    std::lock_guard guard(sendLock);
    return !stopped_;
}

bool SendState::setParked(bool parked) {
    std::lock_guard guard(sendLock);
    return std::exchange(parked_, parked);
}

bool SendState::isParked() const {
    std::lock_guard guard(sendLock);
    return parked_;
}

SendState::FrameGate SendState::frameGate(double uptime, bool wantsSlot) {
    std::lock_guard guard(sendLock);
    FrameGate gate;
    gate.blocked = stopped_ || parked_;
    if (gate.blocked) return gate;
    gate.allowed = wantsSlot && budget_.allowsFrame(uptime);
    if (!gate.allowed) gate.delay = budget_.delayUntilAllowed(uptime);
    return gate;
}

SendState::Route SendState::spent(std::int64_t bytes, double uptime, double wallNow, bool startsPeriod) {
    std::lock_guard guard(sendLock);
    bytesSinceReport_ += bytes;
    budget_.spent(static_cast<double>(bytes), uptime);
    if (startsPeriod && !lastReportTime_) lastReportTime_ = wallNow;
    return {keys_.connection, keys_.sender};
}

SendState::Route SendState::route() const {
    std::lock_guard guard(sendLock);
    return {keys_.connection, keys_.sender};
}

std::shared_ptr<platform::Connection> SendState::connection() const {
    std::lock_guard guard(sendLock);
    return keys_.connection;
}

std::shared_ptr<ostrel::SecureReceiver> SendState::receiver() const {
    std::lock_guard guard(sendLock);
    return keys_.receiver;
}

std::optional<ostrel::Bytes> SendState::replyFor(const platform::Connection& connection, const ostrel::Bytes& message) const {
    std::lock_guard guard(sendLock);
    if (keys_.connection.get() != &connection || keys_.handshakeMessage != message) return std::nullopt;
    return keys_.handshakeReply;
}

SendState::ReportOutcome SendState::takeReport(const ostrel::ClientReport& report, double wallNow) {
    std::lock_guard guard(sendLock);
    if (clientReports_.size() < maxStoredClientReports) clientReports_.push_back(report);
    const double seconds = lastReportTime_ ? wallNow - *lastReportTime_ : 1.0;
    const std::int64_t bytes = std::exchange(bytesSinceReport_, 0);
    lastReportTime_ = wallNow;
    return {bitrate_.update(rateInput(report, bytes, seconds)), clientReports_.size()};
}

void SendState::setBudgetRate(int kbps, double uptime) {
    std::lock_guard guard(sendLock);
    budget_.setRate(kbps, uptime);
}

void SendState::holdReports(int reports) {
    std::lock_guard guard(sendLock);
    bitrate_.hold(reports);
}

int SendState::targetKbps() const {
    std::lock_guard guard(sendLock);
    return bitrate_.targetKbps();
}

std::vector<ostrel::ClientReport> SendState::reports() const {
    std::lock_guard guard(sendLock);
    return clientReports_;
}

void SendState::noteForcedKeyframe() {
    std::lock_guard guard(sendLock);
    ++keyframesForced_;
}

std::uint16_t SendState::takeMessageID() {
    std::lock_guard guard(sendLock);
    return nextMessageID_++;  // wraps from 65535 to 0
}

void SendState::setNextMessageID(std::uint16_t id) {
    std::lock_guard guard(sendLock);
    nextMessageID_ = id;
}

SendState::Snapshot SendState::snapshot() const {
    std::lock_guard guard(sendLock);
    Snapshot copy;
    copy.connection = keys_.connection;
    copy.targetKbps = bitrate_.targetKbps();
    copy.ceilingKbps = bitrate_.ceilingKbps();
    copy.floorKbps = bitrate_.floorKbps();
    copy.holdReports = bitrate_.holdReports();
    copy.budgetBytesPerSecond = budget_.bytesPerSecond();
    copy.reportCount = clientReports_.size();
    copy.bytesSinceReport = bytesSinceReport_;
    copy.lastReportTime = lastReportTime_;
    copy.keyframesForced = keyframesForced_;
    copy.parked = parked_;
    copy.stopped = stopped_;
    return copy;
}

bool SendState::isLocal() const {
    const auto path = connection();
    return path && ostrel::LocalNetwork::isLocal(path->remote());
}

}  // namespace vorlane
