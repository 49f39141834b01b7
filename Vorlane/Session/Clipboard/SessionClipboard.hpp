#pragma once

// A session's clipboard sharing: once the client's first clipboard-worthy
// message arrives (while "shareClipboard" is on) it looks at the pasteboard
// every 200 ms on the main queue, offers new local copies through the
// session's clipboard link, reads an offer's payload off the main queue when
// the client asks, fetches the client's offers within a size limit and puts
// what arrives on the pasteboard. MAIN only, but for the payload reads.

#include "Vorlane/Server/LogLimiter.hpp"
#include "Ostrel/Clipboard/ClipboardLink.hpp"
#include "Ostrel/Messages/HostMessage.hpp"
#include "Ostrel/Wire/Packet.hpp"
#include "Platform/Store/Defaults.hpp"
#include "Platform/Dispatch/Dispatch.hpp"
#include "Platform/Desktop/Pasteboard.hpp"
#include "Vorlane/Clipboard/MacClipboard.hpp"
#include "Vorlane/Session/SessionRoom.hpp"

#include <cstdint>
#include <functional>
#include <limits>
#include <memory>
#include <optional>
#include <string>
#include <utility>

namespace vorlane {

class SessionClipboard : public std::enable_shared_from_this<SessionClipboard> {
public:
    static constexpr double lookInterval = 0.2;
    static constexpr std::int64_t localLimit = 100'000'000;
    static constexpr std::int64_t awayLimit = 10'000'000;
    static constexpr const char* readQueueName = "vantel.clipboard.read";

    // Received files go to `filesFolder`; none: the user's cache folder.
    SessionClipboard(const RoomContext& room, const platform::Defaults* defaults, std::optional<std::string> clipboardName,
                     std::optional<std::filesystem::path> filesFolder = std::nullopt);
    SessionClipboard(const SessionClipboard&) = delete;
    SessionClipboard& operator=(const SessionClipboard&) = delete;

    // "shareClipboard": on unless stored as off.
    static bool sharesClipboard(const platform::Defaults* defaults);

    // A host message the session does not handle itself (never called for a
    // second display's session).
    void receive(const ostrel::HostMessage& message);
    // messageAck, blobRequest, blobData and blobAck.
    void handlePacket(const ostrel::Packet& packet);
    // The same client came back with new keys.
    void reset();
    // Ends the look; the link stays for what is in flight.
    void stop();
    // The pasteboard of the display the session serves (the selection named
    // by the option when given), once that display is ready and again when it
    // is replaced; what is on it then counts as seen.
    void setPasteboard(std::shared_ptr<platform::Pasteboard> pasteboard);
    const std::optional<std::string>& clipboardName() const { return clipboardName_; }

    bool isSharing() const { return timer_ != nullptr; }
    // The clipboard packets that reached the room, shared or not.
    std::size_t packetsSeen() const { return packetsSeen_; }
    ostrel::ClipboardLink& link() { return link_; }
    MacClipboard* clipboard() { return clipboard_.get(); }

    // Words for a client's offer in the log.
    static std::string describe(const ostrel::ClipboardOffer& offer);

private:
    void startSharing();
    void makeClipboard();
    void tick();
    void payloadWanted(std::uint16_t id);
    void offerArrived(const ostrel::ClipboardOffer& offer);
    void payloadArrived(const ostrel::ClipboardOffer& offer, const ostrel::Bytes& data);
    void progress(const ostrel::ClipboardLink::Progress& progress);
    double now() const;
    // The switch as read at the last look or message: packets come by the
    // thousand and the defaults live in a file.
    bool shares() const { return shares_; }
    bool shares_ = true;

    platform::Dispatcher& dispatcher_;
    const platform::Defaults* defaults_;
    const std::optional<std::string> clipboardName_;
    const std::optional<std::filesystem::path> filesFolder_;
    // The session's client: its host-message IDs, its parked flag and
    // whether it is near are read through it.
    const std::shared_ptr<ClientLink> client_;
    // The session's own queue for reading an offered payload's file contents,
    // which may take long; nothing else runs there.
    const std::shared_ptr<platform::Executor> readQueue_;
    ostrel::ClipboardLink link_;
    std::shared_ptr<platform::Pasteboard> pasteboard_;
    std::unique_ptr<MacClipboard> clipboard_;
    std::shared_ptr<platform::Timer> timer_;
    struct OfferedRich {
        std::uint16_t id = 0;
        MacClipboard::Rich rich;
    };
    std::optional<OfferedRich> offeredRich_;
    // What the client sent before the display (and so its pasteboard) was
    // ready; written as soon as it is.
    std::optional<ostrel::ClipboardText> pendingText_;
    std::optional<std::pair<ostrel::ClipboardOffer, ostrel::Bytes>> pendingPayload_;
    std::int64_t copiesAtOffer_ = 0;
    std::size_t packetsSeen_ = 0;
    std::optional<std::uint16_t> lastRequestLogged_;
    LogLimiter requestLines_;
    std::int64_t countAtLastTick_ = std::numeric_limits<std::int64_t>::min();
};

}  // namespace vorlane
