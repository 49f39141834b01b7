#pragma once

#include "Ostrel/Clipboard/ClipboardOffer.hpp"
#include "Ostrel/Clipboard/ClipboardText.hpp"
#include "Ostrel/Messages/AppList.hpp"
#include "Ostrel/Messages/MenuReply.hpp"
#include "Ostrel/Messages/PointerShape.hpp"
#include "Ostrel/Messages/WindowList.hpp"
#include "Ostrel/Reach/MacWays.hpp"
#include "Ostrel/Reach/OutsideEndpoint.hpp"
#include "Ostrel/Wire/Bytes.hpp"

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <variant>

namespace ostrel {

// The larger messages of a session, carried in message fragments: a tag byte
// and the kind's payload. Decoding is the gate for everything a peer sends and
// yields nothing for anything malformed; encoding applies the same limits and
// yields nothing for a message the peer would drop, so that nothing certain to
// be refused is sent.
struct HostMessage {
    static constexpr std::size_t maxNoteBytes = 300;
    static constexpr std::size_t maxPreviewBytes = 200'000;
    static constexpr std::size_t maxIconBytes = 40'000;

    // Further limits of the decoder, which the encoder keeps to as well.
    static constexpr std::size_t maxMenuPath = 8;
    static constexpr std::size_t maxMenuEntries = 400;
    static constexpr std::size_t maxFrontAppCharacters = 120;
    static constexpr std::size_t maxFrontAppBytes = 480;
    static constexpr std::size_t maxDeviceCharacters = 64;
    static constexpr std::size_t maxDeviceBytes = 256;
    static constexpr std::size_t maxBundleIDBytes = 120;
    static constexpr std::size_t maxWindowListMessage = 60'000;
    static constexpr std::size_t maxAppListMessage = 120'000;
    static constexpr std::size_t maxWaysMessage = 2000;
    static constexpr double maxCorner = 0.2;

    struct MenuReply {
        ostrel::MenuReply reply;
        friend bool operator==(const MenuReply&, const MenuReply&) = default;
    };
    struct Clipboard {
        ClipboardText text;
        friend bool operator==(const Clipboard&, const Clipboard&) = default;
    };
    struct ClipboardOffer {
        ostrel::ClipboardOffer offer;
        friend bool operator==(const ClipboardOffer&, const ClipboardOffer&) = default;
    };
    struct ClientNote {
        std::string text;
        friend bool operator==(const ClientNote&, const ClientNote&) = default;
    };
    struct PointerShape {
        ostrel::PointerShape shape;
        friend bool operator==(const PointerShape&, const PointerShape&) = default;
    };
    struct PointerDrawnByClient {
        bool value = false;
        friend bool operator==(const PointerDrawnByClient&, const PointerDrawnByClient&) = default;
    };
    struct AudioWanted {
        bool value = false;
        friend bool operator==(const AudioWanted&, const AudioWanted&) = default;
    };
    struct TextFieldEntered {
        friend bool operator==(const TextFieldEntered&, const TextFieldEntered&) = default;
    };
    struct MicrophoneOffered {
        bool value = false;
        friend bool operator==(const MicrophoneOffered&, const MicrophoneOffered&) = default;
    };
    struct MicrophoneWanted {
        bool value = false;
        friend bool operator==(const MicrophoneWanted&, const MicrophoneWanted&) = default;
    };
    struct WindowsRequest {
        std::uint16_t requestID = 0;
        friend bool operator==(const WindowsRequest&, const WindowsRequest&) = default;
    };
    struct WindowChoice {
        std::uint32_t windowID = 0;
        friend bool operator==(const WindowChoice&, const WindowChoice&) = default;
    };
    struct WindowList {
        ostrel::WindowList list;
        friend bool operator==(const WindowList&, const WindowList&) = default;
    };
    struct WindowPreview {
        std::uint32_t windowID = 0;
        Bytes jpeg;
        friend bool operator==(const WindowPreview&, const WindowPreview&) = default;
    };
    struct FrontApp {
        std::string name;
        friend bool operator==(const FrontApp&, const FrontApp&) = default;
    };
    struct DirectOffer {
        OutsideEndpoint endpoint;
        friend bool operator==(const DirectOffer&, const DirectOffer&) = default;
    };
    struct DirectAnswer {
        std::optional<OutsideEndpoint> endpoint;  // none: the host will not follow the offer
        friend bool operator==(const DirectAnswer&, const DirectAnswer&) = default;
    };
    struct MacWays {
        ostrel::MacWays ways;
        friend bool operator==(const MacWays&, const MacWays&) = default;
    };
    struct TakenOver {
        std::string byDevice;
        friend bool operator==(const TakenOver&, const TakenOver&) = default;
    };
    struct MenuBarCorners {
        double left = 0;  // fractions of the menu bar's width
        double right = 0;
        friend bool operator==(const MenuBarCorners&, const MenuBarCorners&) = default;
    };
    struct AppsRequest {
        std::uint16_t requestID = 0;
        bool all = false;
        friend bool operator==(const AppsRequest&, const AppsRequest&) = default;
    };
    struct AppList {
        ostrel::AppList list;
        friend bool operator==(const AppList&, const AppList&) = default;
    };
    struct AppIcon {
        std::string bundleID;
        Bytes png;
        friend bool operator==(const AppIcon&, const AppIcon&) = default;
    };
    struct AppChoice {
        std::string bundleID;
        friend bool operator==(const AppChoice&, const AppChoice&) = default;
    };

    // The kinds in tag order: tag = index + 1.
    using Value = std::variant<MenuReply, Clipboard, ClipboardOffer, ClientNote, PointerShape, PointerDrawnByClient,
                               AudioWanted, TextFieldEntered, MicrophoneOffered, MicrophoneWanted, WindowsRequest,
                               WindowChoice, WindowList, WindowPreview, FrontApp, DirectOffer, DirectAnswer, MacWays,
                               TakenOver, MenuBarCorners, AppsRequest, AppList, AppIcon, AppChoice>;
    Value value;

    HostMessage() : value(TextFieldEntered{}) {}
    template <typename T>
        requires std::is_constructible_v<Value, T&&>
    HostMessage(T&& kind) : value(std::forward<T>(kind)) {}  // NOLINT: kinds convert implicitly

    std::uint8_t tag() const { return static_cast<std::uint8_t>(value.index() + 1); }

    template <typename T>
    const T* as() const {
        return std::get_if<T>(&value);
    }

    // The message's bytes, tag first; nothing when the peer would refuse them.
    std::optional<Bytes> encode() const;
    // One whole, reassembled message; nothing when malformed or over a limit.
    static std::optional<HostMessage> decode(ByteView bytes);

    friend bool operator==(const HostMessage&, const HostMessage&) = default;
};

}  // namespace ostrel
