#pragma once

// What a session sends with, behind one lock: the connection and keys, the
// bitrate controller and send budget, the client reports and the bookkeeping
// between them, the host-message IDs and the send gate (stopped, parked).
// Every room that sends holds it by shared_ptr and goes through these
// operations; nobody outside takes sendLock.

#include "Vorlane/Session/SessionRoom.hpp"
#include "Ostrel/Media/BitrateController.hpp"
#include "Ostrel/Media/ClientReport.hpp"
#include "Ostrel/Media/SendBudget.hpp"
#include "Ostrel/Messages/HostMessage.hpp"
#include "Ostrel/Security/SecureReceiver.hpp"
#include "Ostrel/Security/SecureSender.hpp"
#include "Ostrel/Wire/Bytes.hpp"
#include "Ostrel/Wire/Packet.hpp"
#include "Platform/Network/Network.hpp"
#include "Vorlane/Server/LinkLimiter.hpp"

#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <vector>

namespace vorlane {

inline constexpr std::size_t maxStoredClientReports = 50000;

// The keys and the path of one handshake: a session starts with them and a
// resume swaps them.
struct SendKeys {
    std::shared_ptr<platform::Connection> connection;
    std::shared_ptr<ostrel::SecureSender> sender;
    std::shared_ptr<ostrel::SecureReceiver> receiver;
    ostrel::Bytes handshakeMessage;  // the message-1 body answered
    ostrel::Bytes handshakeReply;    // the whole datagram sent
};

class SendState final : public ClientLink {
public:
    // Where sealed datagrams go now; empty parts when there is nowhere.
    struct Route {
        std::shared_ptr<platform::Connection> connection;
        std::shared_ptr<ostrel::SecureSender> sender;
    };

    // Whether a picture may go now.
    struct FrameGate {
        bool blocked = false;  // stopped or parked: pictures are dropped
        bool allowed = false;  // the budget lets a frame out now
        double delay = 0;      // else: how long until it does
    };

    // A copy of the fields, for readers that decide from several at once.
    struct Snapshot {
        std::shared_ptr<platform::Connection> connection;
        int targetKbps = 0;
        int ceilingKbps = 0;
        int floorKbps = 0;
        int holdReports = 0;
        double budgetBytesPerSecond = 0;
        std::size_t reportCount = 0;
        std::int64_t bytesSinceReport = 0;
        std::optional<double> lastReportTime;
        std::int64_t keyframesForced = 0;
        bool parked = false;
        bool stopped = false;
    };

    SendState(SendKeys keys, ostrel::BitrateController bitrate, double uptime, std::shared_ptr<LinkLimiter> limiter);
    SendState(const SendState&) = delete;
    SendState& operator=(const SendState&) = delete;

    // Seals one packet and sends it on the current connection, after the link
    // limiter when there is one; false when it did not leave.
    bool send(const ostrel::Packet& packet) override;
    // Encodes and cuts one host message under the next message ID and sends
    // the whole set of pieces `times` times in a row, so that a lost piece is
    // likely covered by a later pass. A message the client would refuse is
    // not sent; one too long to cut uses up its ID.
    void sendMessage(const ostrel::HostMessage& message, int times) override;

    // New keys and path after a new handshake of the same client: unparked,
    // the report period starts again and the rate holds for four reports.
    // Returns the connection it replaces.
    std::shared_ptr<platform::Connection> resume(SendKeys keys);

    // The send gate. close() is for good (the session stops).
    void close();
    bool isOpen() const override;
    // Returns whether it was parked before.
    bool setParked(bool parked);
    bool isParked() const override;
    bool isLocal() const override;

    FrameGate frameGate(double uptime, bool wantsSlot);
    // Video bytes that left: they count for the budget and the report period.
    // `startsPeriod`: a new frame (not a resend) opens the report period
    // when none is open. Returns the route to send them on.
    Route spent(std::int64_t bytes, double uptime, double wallNow, bool startsPeriod);
    Route route() const;
    std::shared_ptr<platform::Connection> connection() const;
    std::shared_ptr<ostrel::SecureReceiver> receiver() const;
    // The handshake reply for a repeat of the message that opened this
    // session on this very connection.
    std::optional<ostrel::Bytes> replyFor(const platform::Connection& connection, const ostrel::Bytes& message) const;

    // A client report: kept (up to maxStoredClientReports), the bytes since
    // the previous one measured, and the controller asked. Returns the change
    // and how many reports are kept.
    struct ReportOutcome {
        std::optional<ostrel::BitrateController::Change> change;
        std::size_t stored = 0;
    };
    ReportOutcome takeReport(const ostrel::ClientReport& report, double wallNow);
    void setBudgetRate(int kbps, double uptime);
    // The controller changes nothing for the next `reports` reports.
    void holdReports(int reports);
    int targetKbps() const;
    std::vector<ostrel::ClientReport> reports() const;
    void noteForcedKeyframe();
    // The next host-message ID, for senders that cut their messages
    // themselves; shared with sendMessage so no two messages share one.
    std::uint16_t takeMessageID() override;
    // For tests: where host-message numbering goes on from.
    void setNextMessageID(std::uint16_t id);

    Snapshot snapshot() const;

    const std::shared_ptr<LinkLimiter> limiter;

private:
    // Guards every field below. Never held together with the session's
    // lifecycle lock or the display room's display lock; taken last and briefly.
    mutable std::mutex sendLock;
    SendKeys keys_;
    ostrel::BitrateController bitrate_;
    ostrel::SendBudget budget_;
    std::vector<ostrel::ClientReport> clientReports_;
    std::int64_t bytesSinceReport_ = 0;
    std::optional<double> lastReportTime_;  // wall seconds
    bool parked_ = false;
    bool stopped_ = false;
    std::int64_t keyframesForced_ = 0;
    std::uint16_t nextMessageID_ = 1;
};

}  // namespace vorlane
