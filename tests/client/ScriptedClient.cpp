/*
 * Runs one scripted session against a host and prints what came back. Options::parse turns the
 * arguments into settings; run prepares keys and files, then blocks in the dispatcher's main loop
 * until finish or fail stops it. Datagrams pass through received to opened, which hands video,
 * messages and sound to their handlers. Two timers drive the rest: tick repeats the handshake,
 * then pings, reports and ends the run, while askAgain chases lost fragments. sender_ marks
 * whether a session exists and done_ tells late callbacks to stand down. handOver drops the
 * session and repeats the handshake on a new connection.
 */
#include "tests/client/ScriptedClient.hpp"

#include "Ostrel/Audio/AudioFormat.hpp"
#include "Ostrel/Media/EncodedFrame.hpp"
#include "Ostrel/Messages/HostMessage.hpp"
#include "Ostrel/Pairing/PairingOffer.hpp"
#include "Ostrel/Security/ChannelSecurity.hpp"
#include "Ostrel/Wire/ClientHello.hpp"
#include "Ostrel/Wire/Envelope.hpp"
#include "Ostrel/Wire/ServerHello.hpp"

#include <algorithm>
#include <cmath>
#include <cctype>
#include <charconv>
#include <cstdio>
#include <iostream>
#include <sstream>

namespace tessary_client {

namespace {

// Counted from startedAt_ and checked in tick, so with a tick each half second the handshake goes
// out at 0, 0.5, 1 and so on to about 2.5 s before the client gives up.
constexpr double handshakeTimeout = 3;
// Also the period of tick itself, so after admission it sets how often pings go out and how finely
// the --seconds limit is noticed.
constexpr double resendInterval = 0.5;
// A datagram above this size adds to the bad count, but its content is still handled when the
// envelope decodes.
constexpr std::size_t largestDatagram = 1200;
constexpr double reportInterval = 1;
// Loss reports: a partial frame quiet this long is asked for, and again after
// the retry time; a gap waits this long for resends before the client gives
// up on it and asks for a keyframe. A frame's pieces come in one burst and
// resends within a round trip, so the three requests a frame gets are over
// within about 60 ms and a gap is given up well after them: slower requests
// freeze the picture over 100 ms for frames that come whole in the end, and
// a longer wait only throws away more frames before the keyframe.
constexpr double assemblyInterval = 0.005;
// With the retry time below, requests for one frame go out about 10, 35 and 60 ms after its last
// fragment, each up to one assemblyInterval later because askAgain only looks that often.
constexpr std::uint64_t quietNanos = 10'000'000;
constexpr std::uint64_t retryNanos = 25'000'000;
constexpr std::uint64_t gapWaitNanos = 200'000'000;
// The host holds keyframe requests closer than this anyway.
constexpr double keyframeAskInterval = 0.6;
// A picture this much later than the one before is a freeze.
constexpr double freezeSeconds = 0.1;
// The Annex B start code, which separates NAL units in an HEVC byte stream; writeAnnexB puts it
// where the received data has a length.
constexpr std::uint8_t startCode[] = {0, 0, 0, 1};
// How long the lists wait for a chosen app to come to the front.
constexpr double listsFallback = 3;
// How long input and menus wait for a chosen app's window (an app may take a
// while to start), and how long its window is given to take the focus.
constexpr double appWindowWait = 20;
constexpr double appWindowSettle = 0.5;
// A host that answers no ping for this long has stopped or gone away.
constexpr double hostSilence = 5;

// Succeeds only when the whole text is one number that fits T. "80x" stops at the x and fails
// although out already holds 80, and "-1" fails for an unsigned T, so callers must look at the
// result before they use out.
template <typename T>
bool number(std::string_view text, T& out) {
    auto [end, problem] = std::from_chars(text.data(), text.data() + text.size(), out);
    return problem == std::errc() && end == text.data() + text.size();
}

// "X,Y" as two numbers.
std::optional<std::pair<float, float>> pointFrom(const std::string& value) {
    // Splits at the first comma: "0.5,0.25" gives 0.5 and 0.25, while "1,2,3" leaves "2,3" for the
    // second number, where strtof stops at the comma and the point is refused.
    const auto comma = value.find(',');
    if (comma == std::string::npos) return std::nullopt;
    const std::string xText = value.substr(0, comma), yText = value.substr(comma + 1);
    char* xEnd = nullptr;
    char* yEnd = nullptr;
    const float x = std::strtof(xText.c_str(), &xEnd);
    const float y = std::strtof(yText.c_str(), &yEnd);
    // The empty checks are needed on their own: strtof given "" leaves the end pointer at the
    // terminator, so ",5" would otherwise read as 0 and 5.
    if (xText.empty() || yText.empty() || *xEnd != 0 || *yEnd != 0) return std::nullopt;
    return std::pair{x, y};
}

// A folder that exists once this returns true.
bool madeFolder(const std::filesystem::path& folder) {
    // The outcome of create_directories is not looked at, because the question is only whether a
    // folder is there afterwards; one that existed before counts as well.
    std::error_code error;
    std::filesystem::create_directories(folder, error);
    return std::filesystem::is_directory(folder, error);
}

// Nothing when the file cannot be opened, but an empty file gives empty bytes; prepareKeys tells
// that case apart by checking the length.
std::optional<ostrel::Bytes> readFile(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) return std::nullopt;
    return ostrel::Bytes(std::istreambuf_iterator<char>(in), {});
}

// Replaces what the file held. A stream that failed to open stays failed through the write, so the
// one check at the end reports that too.
bool writeFile(const std::filesystem::path& path, ostrel::ByteView bytes) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    return static_cast<bool>(out);
}

// The names stand in the order of the PacketType values, which start at 1: type 1 reads "hello"
// and type 20 "videoNack". A new packet type needs its name at the matching place, since nothing
// here checks the table against the enum.
std::string kindName(ostrel::PacketType type) {
    static const char* const names[] = {"hello",       "keepalive", "requestKeyframe", "video",      "bye",
                                        "input",       "focusHint", "keyLabels",       "message",    "menuRequest",
                                        "ping",        "pong",      "clientReport",    "reconfigure", "messageAck",
                                        "blobRequest", "blobData",  "blobAck",         "audio",      "videoNack"};
    return names[static_cast<int>(type) - 1];
}

// Picks the name by the variant's index, so the table has to follow the order of the alternatives
// in HostMessage::Value. The static_assert catches a missing or extra name but not two that are
// swapped.
std::string messageKindName(const ostrel::HostMessage& message) {
    static const char* const names[] = {
        "menuReply",   "clipboard",        "clipboardOffer",   "clientNote",   "pointerShape", "pointerDrawnByClient",
        "audioWanted", "textFieldEntered", "microphoneOffered", "microphoneWanted", "windowsRequest", "windowChoice",
        "windowList",  "windowPreview",    "frontApp",         "directOffer",  "directAnswer", "macWays",
        "takenOver",   "menuBarCorners",   "appsRequest",      "appList",      "appIcon",      "appChoice"};
    static_assert(std::size(names) == std::variant_size_v<ostrel::HostMessage::Value>);
    return names[message.value.index()];
}

}  // namespace

// parse prints this to the error stream when the host or the keys are not given. Nothing ties the
// text to the option chain in parse, so a new option has to be added in both places.
std::string Options::usage() {
    return "usage: tessary-test-client --host ADDRESS --port PORT --keys DIR [options]\n"
           "   or: tessary-test-client --rendezvous-folder DIR | --rendezvous-database CONNECTION --keys DIR [options]\n"
           "  --host ADDRESS         the host's address or name\n"
           "  --port PORT            the host's UDP port\n"
           "  --keys DIR             this client's key and the host's key (made on first use)\n"
           "  --link LINK            pair with the tessary://pair?... link the host printed\n"
           "  --name NAME            the device name the host is told (default \"Scripted client\")\n"
           "  --size WxH             the display size asked for, in pixels (default 1280x720)\n"
           "  --fps N                frames per second asked for, 0 to 255 (default 60)\n"
           "  --scale N              the screen's scale code: 1 one pixel a point, 11 to 30 tenths\n"
           "                         (20: 2x); not given, the host takes 2x\n"
           "  --seconds S            how long to stay once admitted (default 3)\n"
           "  --video-out FILE       write the video received as an HEVC byte stream\n"
           "  --drop PERCENT         drop this share of the datagrams received, 0 to 100\n"
           "  --point X,Y            move the pointer there once the first picture arrived;\n"
           "                         X and Y are fractions of the display from 0 to 1\n"
           "  --click X,Y            press and release the left button there once the first picture\n"
           "                         arrived (after --point, when both)\n"
           "  --type TEXT            type this text once the first picture arrived\n"
           "  --input-delay S        send --point, --click and --type S seconds later than the menus\n"
           "  --after-app            with --choose-app: --point, --click, --type and the menus wait\n"
           "                         until the chosen app's window is in front\n"
           "  --corners L,R          once admitted, say the top corners hide these fractions\n"
           "                         of the picture's width (0 to 0.2 each)\n"
           "  --version N            the protocol version to speak (default 2)\n"
           "  --display N            the display kind: 0 first display, 1 second, 2 keyboard use\n"
           "  --second-display       the second display of a device that holds the first (--display 1)\n"
           "  --draw-pointer         draw the pointer here: print each pointer shape the host sends\n"
           "  --save DIR             write received pictures there (pointer shapes as pointer-N.png,\n"
           "                         app icons as icon-ID.png, window previews as preview-ID.jpg)\n"
           "  --offer-direct ADDRESS:PORT\n"
           "                         once admitted, offer this outside endpoint (port 0: this\n"
           "                         client's own) and move to the host's answer\n"
           "  --rendezvous-folder DIR\n"
           "                         in place of --host and --port: meet the host through this folder\n"
           "  --rendezvous-database CONNECTION\n"
           "                         likewise through this PostgreSQL database (libpq connection text)\n"
           "  --menus                list the front app's menus once the first picture arrived\n"
           "  --menu-search TEXT     search the front app's menu items for TEXT\n"
           "  --menu-choose \"A>B>C\" choose the item of these titles, menu by menu\n"
           "  --apps [all]           once the first picture arrived, ask for the running apps (all: and\n"
           "                         the installed ones); one line an app\n"
           "  --windows              likewise for the windows, with their previews\n"
           "  --choose-app ID        bring this app to the front (the lists then wait until it is)\n"
           "  --choose-window ID     bring this window to the front\n"
           "  --clipboard-send TEXT  copy this text to the host once admitted\n"
           "  --clipboard-send-file PATH\n"
           "                         copy this file, or this folder with its contents, to the host;\n"
           "                         given again, each PATH is a copy of its own, in turn, the next\n"
           "                         replacing the one before\n"
           "  --clipboard-every SEC  seconds between those copies (10 by default)\n"
           "  --clipboard-out DIR    fetch what the host copies and write it here (text-N.txt,\n"
           "                         image-N.png, payload-N/)\n"
           "  --audio-out FILE       ask for the Mac's sound and write it as a 48 kHz stereo WAV file\n"
           "  --microphone FILE      offer a microphone and, while the host asks for it, send this\n"
           "                         48 kHz WAV file as its sound, over and over\n"
           "  --help                 print this and end\n";
}

// Walks the arguments once and returns nothing after printing the reason when one is unknown,
// lacks its value or has a bad one. An option given twice keeps its last value, except
// --clipboard-send-file, which collects them. Rules that join several options are checked after
// the loop, so their order on the command line does not matter.
std::optional<Options> Options::parse(int argc, char** argv) {
    Options options;
    bool hasHost = false, hasPort = false, hasKeys = false;
    for (int i = 1; i < argc; ++i) {
        const std::string option = argv[i];
        // Returns at once with help set, before the check for a host and keys, so that --help
        // works alone; the arguments after it are not read.
        if (option == "--help" || option == "-h") {
            options.help = true;
            return options;
        }
        if (option == "--menus") {
            options.menus.listAll = true;
            continue;
        }
        // Switches without a value.
        if (option == "--draw-pointer") {
            options.drawPointer = true;
            continue;
        }
        if (option == "--second-display") {
            options.display = 1;
            continue;
        }
        if (option == "--after-app") {
            options.afterApp = true;
            continue;
        }
        // Options with an optional value.
        if (option == "--apps") {
            options.apps = true;
            // Looks ahead and takes the next argument only when it is exactly "all". In "--apps
            // --windows" the second word stays in place and is read as an option of its own on the
            // next turn.
            if (i + 1 < argc && std::string_view(argv[i + 1]) == "all") {
                options.appsAll = true;
                ++i;
            }
            continue;
        }
        if (option == "--windows") {
            options.windows = true;
            continue;
        }
        // From here on an option takes a value, so the switches above must be matched first: a
        // switch at the end of the line would otherwise be reported as lacking one.
        if (i + 1 >= argc) {
            std::cerr << "missing value after " << option << "\n";
            return std::nullopt;
        }
        // The next argument is taken as it is, even when it begins with dashes: "--name --fps"
        // sets the name to "--fps".
        const std::string value = argv[++i];
        bool good = true;
        if (option == "--host") {
            options.host = value;
            hasHost = true;
        } else if (option == "--port") {
            good = number(value, options.port);
            hasPort = good;
        } else if (option == "--keys") {
            options.keys = value;
            hasKeys = true;
        } else if (option == "--link") {
            options.link = value;
        } else if (option == "--name") {
            options.name = value;
        } else if (option == "--size") {
            // For "1280x720" the x is at index 4, so the width is read from the first four
            // characters and the height from index 5 on. Each half must be a whole number, which
            // makes "1280x" and "1280x720p" bad values.
            const auto x = value.find('x');
            good = x != std::string::npos && number(std::string_view(value).substr(0, x), options.width) &&
                   number(std::string_view(value).substr(x + 1), options.height);
        } else if (option == "--fps") {
            // Read into a wider type and held to the limit before the cast counts: 300 would
            // narrow to 44, but it fails the check and parse returns nothing. --scale, --version
            // and --display follow the same pattern.
            unsigned fps = 0;
            good = number(value, fps) && fps <= 255;
            options.fps = static_cast<std::uint8_t>(fps);
        } else if (option == "--scale") {
            unsigned scale = 0;
            good = number(value, scale) && scale <= 255;
            options.scale = static_cast<std::uint8_t>(scale);
        } else if (option == "--input-delay") {
            char* end = nullptr;
            options.inputDelay = std::strtod(value.c_str(), &end);
            // The comparison with zero also turns away "nan", which strtod reads as a number but
            // which is never greater than or equal to anything.
            good = end && *end == 0 && options.inputDelay >= 0;
        } else if (option == "--seconds") {
            char* end = nullptr;
            options.seconds = std::strtod(value.c_str(), &end);
            good = end && *end == 0 && options.seconds >= 0;
        } else if (option == "--video-out") {
            options.videoOut = value;
        } else if (option == "--audio-out") {
            options.audioOut = value;
        } else if (option == "--microphone") {
            options.microphone = value;
        } else if (option == "--drop") {
            char* end = nullptr;
            options.dropPercent = std::strtod(value.c_str(), &end);
            // Both bounds belong to the range: 0 switches the dropping off and 100 discards each
            // datagram received.
            good = end && *end == 0 && options.dropPercent >= 0 && options.dropPercent <= 100;
        } else if (option == "--type") {
            options.type = value;
        } else if (option == "--point") {
            options.point = pointFrom(value);
            good = options.point.has_value();
        } else if (option == "--click") {
            options.click = pointFrom(value);
            good = options.click.has_value();
        } else if (option == "--corners") {
            const auto comma = value.find(',');
            good = comma != std::string::npos;
            if (good) {
                const std::string leftText = value.substr(0, comma), rightText = value.substr(comma + 1);
                char* leftEnd = nullptr;
                char* rightEnd = nullptr;
                const double left = std::strtod(leftText.c_str(), &leftEnd);
                const double right = std::strtod(rightText.c_str(), &rightEnd);
                // As in pointFrom, the empty checks catch halves that strtod would take for 0. The
                // upper limit comes from HostMessage, so the client refuses a fraction above it
                // here, before a message is made of it.
                good = !leftText.empty() && !rightText.empty() && *leftEnd == 0 && *rightEnd == 0 && left >= 0 &&
                       right >= 0 && left <= ostrel::HostMessage::maxCorner && right <= ostrel::HostMessage::maxCorner;
                options.corners = std::pair{left, right};
            }
        } else if (option == "--version") {
            unsigned version = 0;
            good = number(value, version) && version <= 255;
            options.version = static_cast<std::uint8_t>(version);
        } else if (option == "--display") {
            unsigned display = 0;
            good = number(value, display) && display <= 255;
            options.display = static_cast<std::uint8_t>(display);
        } else if (option == "--choose-app") {
            options.chooseApp = value;
        } else if (option == "--choose-window") {
            std::uint32_t id = 0;
            good = number(value, id);
            options.chooseWindow = id;
        } else if (option == "--save") {
            options.saveDir = value;
            // The folder is made while the options are read, so a place that cannot hold one ends
            // the program before it connects.
            good = madeFolder(value);
        } else if (option == "--offer-direct") {
            // The last colon divides address from port, so an address that contains colons itself
            // stays in one piece.
            const auto colon = value.rfind(':');
            unsigned port = 0;
            good = colon != std::string::npos && number(value.substr(colon + 1), port) && port <= 65535;
            if (good) {
                ostrel::OutsideEndpoint endpoint(value.substr(0, colon), static_cast<std::uint16_t>(port));
                // The address is tested with port 1 in place of the port given, because port 0 is
                // allowed here and must not affect the verdict. sendDirectOffer later replaces a 0
                // with the real port.
                good = ostrel::OutsideEndpoint(endpoint.address, 1).isWellFormed();
                options.offerDirect = endpoint;
            }
        } else if (option == "--clipboard-send") {
            options.clipboard.sendText = value;
        } else if (option == "--clipboard-send-file") {
            options.clipboard.sendFiles.push_back(value);
        } else if (option == "--clipboard-every") {
            char* end = nullptr;
            options.clipboard.every = std::strtod(value.c_str(), &end);
            // Zero is refused here, unlike for the other durations, because this is the time
            // between two copies.
            good = end && *end == 0 && options.clipboard.every > 0;
        } else if (option == "--clipboard-out") {
            options.clipboard.outFolder = value;
            good = madeFolder(value);
        } else if (option == "--rendezvous-folder") {
            options.rendezvousFolder = value;
        } else if (option == "--rendezvous-database") {
            options.rendezvousDatabase = value;
        } else if (option == "--menu-search") {
            options.menus.search = value;
        } else if (option == "--menu-choose") {
            options.menus.choose = value;
            good = !value.empty();
        } else {
            std::cerr << "unknown option " << option << "\n";
            return std::nullopt;
        }
        if (!good) {
            std::cerr << "bad value for " << option << ": " << value << "\n";
            return std::nullopt;
        }
    }
    // Acting is released by the front-app news that follows choosing an app; with no app chosen,
    // the menus and the input would have nothing to wait for.
    if (options.afterApp && !options.chooseApp) {
        std::cerr << "--after-app goes with --choose-app\n";
        return std::nullopt;
    }
    // Either meeting place makes --host and --port unnecessary, but --keys is required in both
    // cases.
    const bool meets = options.rendezvousFolder || options.rendezvousDatabase;
    if ((!meets && (!hasHost || !hasPort)) || !hasKeys) {
        std::cerr << usage();
        return std::nullopt;
    }
    return options;
}

// Members are initialised in the order of their declaration, so options_ has to be declared before
// menus_, which reads it, and dispatcher_ before network_. The menus send through send(), which
// ignores packets while no session exists.
ScriptedClient::ScriptedClient(Options options)
    : options_(std::move(options)),
      network_(dispatcher_),
      menus_(options_.menus, [this](const ostrel::Packet& packet) { send(packet); }) {
    assembler_.setGapWaitNanos(gapWaitNanos);
}

// Loads or makes this client's key, then finds the host's key: from the link when one is given,
// otherwise from host.pub. True with hostKnown_ not set means that neither had it and a meeting
// place has to supply it. False means that the reason has been printed and run should end with
// status 1.
bool ScriptedClient::prepareKeys() {
    std::error_code error;
    std::filesystem::create_directories(options_.keys, error);
    const auto keyFile = options_.keys / "client.key";
    const auto hostFile = options_.keys / "host.pub";
    // A file of the wrong length is treated like a missing one: a new key pair is generated and
    // written over it, which gives the client a new identity towards the host.
    if (auto stored = readFile(keyFile); stored && stored->size() == platform::crypto::keyLength) {
        platform::crypto::Key32 privateKey{};
        std::copy(stored->begin(), stored->end(), privateKey.begin());
        key_ = platform::crypto::X25519KeyPair::fromPrivate(privateKey);
    } else {
        key_ = platform::crypto::X25519KeyPair::generate();
        if (!writeFile(keyFile, key_.privateKey)) {
            std::cerr << "cannot write " << keyFile << "\n";
            return false;
        }
        std::filesystem::permissions(keyFile, std::filesystem::perms::owner_read | std::filesystem::perms::owner_write,
                                     error);
    }
    // A link takes precedence over a stored host key and replaces it in host.pub. The secret is
    // kept only in memory for this run's hello; later runs without --link rely on the stored key
    // alone.
    if (options_.link) {
        auto offer = ostrel::PairingOffer::fromString(*options_.link);
        if (!offer) {
            std::cerr << "the pairing link does not read\n";
            return false;
        }
        std::copy(offer->hostPublicKey.begin(), offer->hostPublicKey.end(), hostKey_.begin());
        pairingSecret_ = offer->secret;
        hostKnown_ = true;
        return writeFile(hostFile, offer->hostPublicKey);
    }
    // The stored key is checked by its length only. Without a usable one a direct connection
    // cannot begin, because the first handshake message is already encrypted to the host's key.
    auto stored = readFile(hostFile);
    if ((!stored || stored->size() != platform::crypto::keyLength) &&
        (options_.rendezvousFolder || options_.rendezvousDatabase))
        return true;  // the host is looked for at the place
    if (!stored || stored->size() != platform::crypto::keyLength) {
        std::cerr << "no host key in " << options_.keys << ": pair first with --link\n";
        return false;
    }
    std::copy(stored->begin(), stored->end(), hostKey_.begin());
    hostKnown_ = true;
    return true;
}

// Whatever can fail locally is done first and returns 1 without contacting the host. After that
// the result is whatever finish, ended or fail left in exitStatus_ and failure_, printed here once
// the main loop has stopped.
int ScriptedClient::run() {
    // The base for the times printed with each freeze, so those include the key and file
    // preparation and the handshake.
    runStartedAt_ = dispatcher_.clock().uptimeNow();
    if (!prepareKeys()) return 1;
    if (options_.videoOut) {
        videoOut_.open(*options_.videoOut, std::ios::binary | std::ios::trunc);
        if (!videoOut_) {
            std::cerr << "cannot write " << *options_.videoOut << "\n";
            return 1;
        }
    }
    if (options_.audioOut) {
        decoder_ = ostrel::OpusDecoder::make();
        if (!decoder_ || !audioOut_.open(*options_.audioOut)) {
            std::cerr << "cannot write " << *options_.audioOut << "\n";
            return 1;
        }
    }
    if (options_.microphone) {
        std::string error;
        auto samples = readWav(*options_.microphone, error);
        encoder_ = ostrel::OpusEncoder::make(96000);
        // 1920 samples are 20 ms of interleaved stereo at 48 kHz (0.02 * 48000 * 2), the period of
        // the microphone timer. The minimum also guarantees sendMicrophonePacket at least one full
        // pair to start from after it wraps.
        if (!samples || samples->size() < 1920 || !encoder_) {
            std::cerr << (error.empty() ? "the microphone file is too short" : error) << "\n";
            return 1;
        }
        microphoneSamples_ = std::move(*samples);
    }
    if (options_.rendezvousFolder || options_.rendezvousDatabase) {
        // Posted rather than called, because the main loop is not running yet; the work starts as
        // its first task, on the queue that the timers and the receive callbacks use.
        dispatcher_.main().post([this] { meetThroughRendezvous(); });
    } else {
        const auto endpoints = network_.resolve(options_.host, options_.port);
        if (endpoints.empty()) {
            std::cerr << "cannot resolve " << options_.host << "\n";
            return 1;
        }
        // Only the first address that the name resolves to is tried; the others are not used when
        // it stays silent.
        dispatcher_.main().post([this, target = endpoints.front()] { connectTo(target, 0); });
    }
    // Blocks until finish or fail calls dispatcher_.stop(). The totals below are read afterwards,
    // when no more callbacks change them.
    dispatcher_.runMain();
    std::cout << "datagrams=" << datagrams_ << " bad=" << badDatagrams_ << " pongs=" << pongs_ << "\n";
    // Lost: frames from the first one seen in part to the last one shown
    // that never were shown, also those skipped waiting for a keyframe.
    const std::int64_t span = lastFrameID_ ? std::int64_t{*lastFrameID_} - *lowestSeenID_ + 1 : 0;
    // Of those, the ones that came whole but were thrown away waiting for a
    // keyframe, after a frame that could not be completed.
    std::cout << "freezes=" << freezes_ << " longest-freeze-ms=" << static_cast<long>(longestFreeze_ * 1000)
              << " skipped=" << assembler_.skippedFrames() << " keyframe-requests=" << keyframeRequests_ << "\n";
    // If the first frame seen was 10 and the last shown 19, the span is 10; with 8 of them shown,
    // lost is 2. The span reads lowestSeenID_ only when a frame was shown, and video has set it by
    // then. With no frame shown, span and lost are both 0.
    std::cout << "frames=" << frames_ << " keyframes=" << keyframes_ << " bytes=" << bytes_
              << " lost=" << span - frames_ << " resent=" << assembler_.recoveredFrames() << std::endl;
    if (!failure_.empty()) std::cerr << failure_ << std::endl;
    return exitStatus_;
}

// Opens the first connection and starts the two timers. The connection must be started and
// listening before the handshake goes out, so that the answer finds a callback. The timers are
// started only here: they use connection_ and sender_ as they find them and so keep working after
// handOver has replaced both.
void ScriptedClient::connectTo(const platform::Endpoint& target, std::uint16_t localPort) {
    platform::Executor& main = dispatcher_.main();
    connection_ = network_.connect(target, localPort);
    startedAt_ = dispatcher_.clock().uptimeNow();
    // Set once and left alone by handOver, so the time to the first picture counts from the first
    // handshake even when the client changes path before it.
    if (!firstSentAt_) firstSentAt_ = startedAt_;
    connection_->start(main);
    listen();
    sendHandshake();
    ticker_ = platform::Timer::start(main, resendInterval, resendInterval, [this] { tick(); });
    assemblyTicker_ = platform::Timer::start(main, assemblyInterval, assemblyInterval, [this] { askAgain(); });
}

// Builds the first handshake message when message1_ is empty and otherwise repeats the stored one.
// initiator_ and message1_ belong together, because the answer opens only with the ephemeral key
// that this initiator wrote into the message; clear both or neither.
void ScriptedClient::sendHandshake() {
    if (message1_.empty()) {
        initiator_ = std::make_unique<ostrel::NoiseIK::Initiator>(key_, hostKey_, ostrel::ChannelSecurity::prologue);
        ostrel::Hello hello(options_.width, options_.height, options_.fps, 20000);
        hello.version = options_.version;
        hello.scale = options_.scale;
        const auto millis = static_cast<std::uint64_t>(dispatcher_.clock().wallNow() * 1000.0);
        const ostrel::ClientHello clientHello(hello, millis, options_.name, pairingSecret_, options_.display);
        // The same bytes go out again until an answer comes, as a client
        // that lost the host's reply would send them.
        message1_ = ostrel::Envelope::handshakeInit(initiator_->writeMessage1(clientHello.encode())).encode();
    }
    connection_->send(message1_);
}

// What arrives on a connection the client has left behind is not heard.
void ScriptedClient::listen() {
    // The callback holds the connection weakly, so the connection does not own a callback that
    // keeps it alive. Comparing with connection_ is what silences an old one: after handOver the
    // pointers differ. One call arms one delivery, and received calls listen again for the next.
    std::weak_ptr<platform::Connection> weak = connection_;
    connection_->receive([this, weak](std::optional<platform::Bytes> content, std::error_code error) {
        if (weak.lock() == connection_) received(std::move(content), error);
    });
}

// Counts, optionally drops, and sorts one datagram. It returns early in many places, so listening
// is renewed before the content is looked at; otherwise the first ignored datagram would end
// reception.
void ScriptedClient::received(std::optional<platform::Bytes> content, std::error_code error) {
    if (done_) return;
    if (error) {
        fail(std::string("the connection failed: ") + error.message());
        return;
    }
    listen();
    if (!content) return;
    ++datagrams_;
    // Noted before the simulated loss below, so a high --drop does not make a live host look
    // silent to tick.
    lastHeardAt_ = dispatcher_.clock().uptimeNow();
    const auto envelope = ostrel::Envelope::decode(*content);
    if (!envelope || content->size() > largestDatagram) ++badDatagrams_;
    // The draw lies from 0 up to but not including 100, so with 25 about a quarter is discarded
    // and with 100 everything. This stands after the counters, so datagrams= and bad= include what
    // is dropped here.
    if (options_.dropPercent > 0 && std::uniform_real_distribution<double>(0, 100)(random_) < options_.dropPercent)
        return;
    if (!envelope) return;
    if (envelope->kind == ostrel::Envelope::Kind::handshakeResponse) {
        // The handshake is repeated until answered, so several answers can arrive. Only the first
        // is used: a second pass through admitted would replace the channels of the running
        // session.
        if (!sender_) admitted(envelope->body);
        return;
    }
    // Session data that arrives before the handshake answer cannot be opened, as there is no
    // receiver yet, and is ignored.
    if (envelope->kind != ostrel::Envelope::Kind::transport || !receiver_) return;
    auto opened = receiver_->open(envelope->body);
    if (!opened) return;
    if (auto packet = ostrel::Packet::decode(*opened)) this->opened(*packet);
}

// Turns the host's answer into the two channels and sends what the options ask for at the start.
// It runs again after a move to the direct path, which is why the offer and the clipboard are
// guarded by movedDirect_ and clipboard_, while the short wishes are told to the new session
// again.
void ScriptedClient::admitted(const ostrel::Bytes& message2) {
    ostrel::NoiseIK::Message2Result result;
    try {
        result = initiator_->readMessage2(message2);
    } catch (const std::exception& error) {
        fail(std::string("the host's answer does not open: ") + error.what());
        return;
    }
    const auto serverHello = ostrel::ServerHello::decode(result.payload);
    if (!serverHello) {
        fail("the host's hello does not read");
        return;
    }
    // This refusal comes in a readable hello, so the reason can be given at once instead of
    // waiting for the handshake timeout.
    if (serverHello->refusedForVersion) {
        fail("refused: the host speaks protocol version " + std::to_string(*serverHello->refusedForVersion));
        return;
    }
    // From here on send() lets packets through, tick leaves its handshake phase and askAgain
    // starts working. Both channels are set together, which lets sendReport use receiver_ when
    // only sender_ was checked.
    sender_ = std::make_unique<ostrel::SecureSender>(result.keys.send);
    receiver_ = std::make_unique<ostrel::SecureReceiver>(result.keys.receive);
    // Starts the --seconds period. After a move it is set anew, so the full time is spent on the
    // direct path as well.
    admittedAt_ = dispatcher_.clock().uptimeNow();
    lastReportAt_ = admittedAt_;
    std::cout << "admitted by \"" << serverHello->hostName << "\"" << (serverHello->didPair ? ", paired" : "")
              << std::endl;
    // The time travels in nanoseconds and comes back in the pong. Sending one at once gives a
    // first round trip before the next tick.
    send(ostrel::Packet::Ping{static_cast<std::uint64_t>(dispatcher_.clock().wallNow() * 1e9)});
    if (options_.offerDirect && !movedDirect_) sendDirectOffer();
    if (options_.corners)
        sendHostMessage(ostrel::HostMessage::MenuBarCorners{options_.corners->first, options_.corners->second}, 1);
    // Twice under one ID: the host handles a repeat only once.
    if (options_.drawPointer) sendHostMessage(ostrel::HostMessage::PointerDrawnByClient{true}, 2);
    if (options_.audioOut) sendHostMessage(ostrel::HostMessage::AudioWanted{true}, 1);
    if (options_.microphone) sendHostMessage(ostrel::HostMessage::MicrophoneOffered{true}, 1);
    if (options_.clipboard.any() && !clipboard_) startClipboard();
}

void ScriptedClient::startClipboard() {
    // The clipboard draws its message IDs from the same counter as sendHostMessage. With counters
    // of their own, two different messages could share an ID, and the host would take the second
    // for a repeat.
    clipboard_ = std::make_unique<ClientClipboard>(
        options_.clipboard, [this](const ostrel::Packet& packet) { send(packet); }, [this] { return nextMessageID_++; });
    if (!clipboard_->start(dispatcher_.clock().uptimeNow())) {
        fail("the clipboard file cannot be sent");
        return;
    }
    // Either the start or a later tick can report that a file cannot be sent, for instance when
    // its turn comes among several; both end the run as failed.
    clipboardTicker_ = platform::Timer::start(dispatcher_.main(), 0.2, 0.2, [this] {
        if (!done_ && clipboard_ && !clipboard_->tick(dispatcher_.clock().uptimeNow())) fail("the clipboard file cannot be sent");
    });
}

// Splits one message into packets under a single new ID and sends the whole series the given
// number of times. Three fragments sent twice go out as 1, 2, 3, 1, 2, 3, so a lost fragment can
// be filled in from the second pass. A message that cannot be encoded or split is left out
// silently.
void ScriptedClient::sendHostMessage(const ostrel::HostMessage& message, int times) {
    const auto encoded = message.encode();
    auto packets = encoded ? ostrel::MessageFragment::packets(nextMessageID_++, *encoded) : std::nullopt;
    if (!packets) return;
    for (int pass = 0; pass < times; ++pass)
        for (const auto& packet : *packets) send(packet);
}

void ScriptedClient::pointerShape(const ostrel::PointerShape& shape) {
    // The count also numbers the files, so the first shape goes into pointer-1.png, and numbers go
    // on rising for the whole run.
    ++pointerShapes_;
    std::ostringstream line;
    line << "pointer shape " << shape.width << "x" << shape.height << " hot " << shape.hotX << "," << shape.hotY;
    if (options_.saveDir) {
        const auto file = *options_.saveDir / ("pointer-" + std::to_string(pointerShapes_) + ".png");
        std::ofstream out(file, std::ios::binary | std::ios::trunc);
        out.write(reinterpret_cast<const char*>(shape.png.data()), static_cast<std::streamsize>(shape.png.size()));
        line << " in " << file.filename().string() << (out ? "" : " (not written)");
    }
    std::cout << line.str() << std::endl;
}

// Once the first picture came, as a person would ask only once they see the
// screen: the session's display and its desktop are up by then.
void ScriptedClient::sendRequests() {
    using M = ostrel::HostMessage;
    // take calls this for each frame shown; the flag lets only the first one through.
    if (requestsSent_) return;
    requestsSent_ = true;
    // The choices and list requests are sent twice against loss, under one ID each.
    if (options_.chooseApp) sendHostMessage(M::AppChoice{*options_.chooseApp}, 2);
    if (options_.chooseWindow) sendHostMessage(M::WindowChoice{*options_.chooseWindow}, 2);
    if (options_.afterApp) {
        actingAwaitsFrontApp_ = true;
        // Ends the wait when no front-app news came. Clearing the flag matters beyond the printed
        // line: news that arrives later then no longer starts the typing.
        dispatcher_.main().postAfter(appWindowWait, [this] {
            if (!actingAwaitsFrontApp_ || done_) return;
            actingAwaitsFrontApp_ = false;
            std::cout << "the chosen app did not come to the front; nothing was typed or chosen" << std::endl;
        });
    }
    // After choosing an app, the lists are asked for once it is in front (the
    // host tells), or after a while when it never comes.
    if (!options_.chooseApp) {
        sendListRequests();
        return;
    }
    // Two things can now release the lists, the front-app news in printLists and the timer below.
    // Whichever comes second finds listsSent_ set and does nothing.
    listsAwaitFrontApp_ = true;
    dispatcher_.main().postAfter(listsFallback, [this] { sendListRequests(); });
}

void ScriptedClient::sendListRequests() {
    using M = ostrel::HostMessage;
    // done_ is checked because the fallback timer may fire after the run was finished.
    if (listsSent_ || done_) return;
    listsSent_ = true;
    if (options_.apps) sendHostMessage(M::AppsRequest{1, options_.appsAll}, 2);
    if (options_.windows) sendHostMessage(M::WindowsRequest{2}, 2);
}

// One line an entry; icons and previews also into the save folder.
void ScriptedClient::printLists(const ostrel::HostMessage& message) {
    using M = ostrel::HostMessage;
    // A picture that cannot be written is reported, but the session goes on; without --save
    // nothing is written at all.
    const auto save = [&](const std::string& name, const ostrel::Bytes& bytes) {
        if (!options_.saveDir) return;
        std::error_code ignored;
        std::filesystem::create_directories(*options_.saveDir, ignored);
        if (!writeFile(*options_.saveDir / name, bytes)) std::cerr << "cannot write " << (*options_.saveDir / name) << "\n";
    };
    // A message is one kind at a time, so at most one branch runs; kinds not named here pass
    // through without output, since message offers each decoded message to this method.
    if (const auto apps = message.as<M::AppList>()) {
        for (const auto& e : apps->list.apps)
            std::cout << "app " << e.id << " \"" << e.name << "\" " << (e.isRunning ? "running" : "installed") << std::endl;
        if (apps->list.problem) std::cout << "apps problem: " << *apps->list.problem << std::endl;
    } else if (const auto icon = message.as<M::AppIcon>()) {
        std::cout << "icon " << icon->bundleID << " " << icon->png.size() << " bytes" << std::endl;
        // The host names the file: only plain characters go into its name.
        std::string name = icon->bundleID;
        // "a/b c" becomes "a_b_c", so a slash in the ID cannot lead out of the save folder. The
        // cast is needed because isalnum is undefined for negative char values, which bytes
        // outside ASCII can be.
        for (auto& c : name)
            if (!std::isalnum(static_cast<unsigned char>(c)) && c != '.' && c != '-' && c != '_') c = '_';
        save("icon-" + name + ".png", icon->png);
    } else if (const auto windows = message.as<M::WindowList>()) {
        for (const auto& w : windows->list.windows)
            std::cout << "window " << w.id << " \"" << w.app << "\" \"" << w.title << "\" " << w.width << "x" << w.height
                      << std::endl;
        if (windows->list.problem) std::cout << "windows problem: " << *windows->list.problem << std::endl;
    } else if (const auto preview = message.as<M::WindowPreview>()) {
        std::cout << "preview " << preview->windowID << " " << preview->jpeg.size() << " bytes" << std::endl;
        save("preview-" + std::to_string(preview->windowID) + ".jpg", preview->jpeg);
    } else if (const auto front = message.as<M::FrontApp>()) {
        std::cout << "front app \"" << front->name << "\"" << std::endl;
        if (listsAwaitFrontApp_) dispatcher_.main().post([this] { sendListRequests(); });
        // Cleared before the delayed start, so further front-app news does not start it again and
        // the appWindowWait timer finds nothing left to do.
        if (actingAwaitsFrontApp_) {
            actingAwaitsFrontApp_ = false;
            std::cout << "acting once \"" << front->name << "\" is in front" << std::endl;
            dispatcher_.main().postAfter(appWindowSettle, [this] { startActing(); });
        }
    }
}

void ScriptedClient::audio(const ostrel::Packet::Audio& packet) {
    // Counted before decoding and even without --audio-out, so finish's "no sound arrived" means
    // that no packet came, not that none could be decoded.
    ++audioPackets_;
    if (!decoder_) return;
    auto pcm = decoder_->decode(packet.payload);
    if (!pcm) return;
    // The decoder delivers one plane per channel while the WAV writer gets them interleaved: frame
    // i lands at 2i and 2i + 1, so 960 frames become 1920 samples.
    std::vector<float> samples(pcm->frameLength() * 2);
    for (std::size_t i = 0; i < pcm->frameLength(); ++i) {
        samples[2 * i] = pcm->floatData(0)[i];
        samples[2 * i + 1] = pcm->floatData(1)[i];
    }
    audioOut_.write(samples);
}

// Acts only on a change, because a repeated "yes" would otherwise start the timer again. Stopping
// leaves microphoneAt_ alone, so the file goes on from where it was when the host asks again.
void ScriptedClient::microphoneWanted(bool wanted) {
    if (microphoneWanted_ == wanted) return;
    microphoneWanted_ = wanted;
    std::cout << "microphone wanted: " << (wanted ? "yes" : "no") << std::endl;
    if (!wanted) {
        if (microphoneTimer_) microphoneTimer_->cancel();
        microphoneTimer_.reset();
        return;
    }
    // The first packet goes out without delay and then one each 20 ms.
    microphoneTimer_ = platform::Timer::start(dispatcher_.main(), 0, 0.02, [this] { sendMicrophonePacket(); });
}

void ScriptedClient::sendMicrophonePacket() {
    if (done_) return;
    auto buffer = ostrel::PcmBuffer::make(ostrel::AudioFormat::pcm, ostrel::AudioFormat::packetFrames);
    buffer->setFrameLength(ostrel::AudioFormat::packetFrames);
    for (std::size_t i = 0; i < ostrel::AudioFormat::packetFrames; ++i) {
        // Goes back to the start unless a full left and right pair is left. With 1921 samples the
        // last odd one is skipped at index 1920, which keeps the channels from changing sides on
        // the next round.
        if (microphoneAt_ + 1 >= microphoneSamples_.size()) microphoneAt_ = 0;
        buffer->floatData(0)[i] = microphoneSamples_[microphoneAt_++];
        buffer->floatData(1)[i] = microphoneSamples_[microphoneAt_++];
    }
    auto payload = encoder_->encode(*buffer);
    // Returning here uses up no sequence number, as it is raised only when the packet is built.
    if (!payload) return;
    const auto wallNanos = static_cast<std::uint64_t>(dispatcher_.clock().wallNow() * 1e9);
    send(ostrel::Packet::Audio{++microphoneSequence_, wallNanos, std::move(*payload)});
    ++microphonePacketsSent_;
}

void ScriptedClient::sendDirectOffer() {
    // Port 0 stands for this client's own port, for a client that is not behind a NAT.
    auto endpoint = *options_.offerDirect;
    // Works on a copy, so the option itself keeps its 0.
    if (endpoint.port == 0) endpoint.port = connection_->localPort().value_or(0);
    sendHostMessage(ostrel::HostMessage::DirectOffer{endpoint}, 1);
    std::cout << "offered " << endpoint.address << ":" << endpoint.port << std::endl;
}

// A fresh handshake toward the host's outside endpoint, from the port the
// offer was made for, as a client taking the direct path would.
void ScriptedClient::moveTo(const ostrel::OutsideEndpoint& endpoint) {
    const auto endpoints = network_.resolve(endpoint.address, endpoint.port);
    // Read before the connection is cancelled below, because the host's answer was made for this
    // port and the new connection has to use it again.
    const auto localPort = connection_->localPort();
    if (endpoints.empty() || !localPort) {
        fail("cannot take the direct path to " + endpoint.address);
        return;
    }
    // Set before the new handshake, so admitted does not make a second offer there and a later
    // answer is not followed.
    movedDirect_ = true;
    connection_->cancel();
    // The old socket is closed on the main queue; the port is free after that.
    dispatcher_.main().post([this, target = endpoints.front(), port = *localPort] { handOver(target, port); });
}

// Replaces the connection and forgets the old session. An empty sender_ puts tick back into its
// handshake phase and lets received accept an answer; an empty message1_ makes sendHandshake build
// a new message with fresh ephemeral keys.
void ScriptedClient::handOver(const platform::Endpoint& target, std::uint16_t localPort) {
    connection_ = network_.connect(target, localPort);
    connection_->start(dispatcher_.main());
    listen();
    sender_.reset();
    receiver_.reset();
    initiator_.reset();
    message1_.clear();
    // The new hello carries no pairing secret: this key was already admitted in the first session.
    pairingSecret_.reset();
    // Gives the new handshake its own timeout. lastHeardAt_ is kept, so silence on the new path is
    // reported as a host that stopped answering.
    startedAt_ = dispatcher_.clock().uptimeNow();
    std::cout << "moving to " << target.text() << std::endl;
    sendHandshake();
}

void ScriptedClient::startActing() {
    if (done_) return;
    // The delay applies to the pointer and the text only; the menus start right away below.
    // Without --after-app this method runs for each frame shown, so sendInputs guards itself with
    // inputSent_ and menus_.start() is called many times.
    if (options_.inputDelay > 0)
        dispatcher_.main().postAfter(options_.inputDelay, [this] {
            if (!done_) sendInputs();
        });
    else
        sendInputs();
    menus_.start();
}

// Once, at the first picture (or once the chosen app is in front): the
// session's injector exists only by then, and input sent before it is dropped.
void ScriptedClient::sendInputs() {
    if (inputSent_ || (!options_.point && !options_.click && !options_.type)) return;
    inputSent_ = true;
    // Pointer and text events share inputSequence_, so the numbers rise in the order of sending
    // across both kinds.
    const auto pointer = [this](ostrel::PointerPhase phase, const std::pair<float, float>& at) {
        send(ostrel::Packet::Input{ostrel::InputPacket(
            ++inputSequence_, ostrel::InputEvent::Pointer{phase, ostrel::PointerButton::left, at.first, at.second})});
    };
    if (options_.point) pointer(ostrel::PointerPhase::move, *options_.point);
    if (options_.click) {
        // The pointer is moved to the spot first, so the press does not happen where --point or
        // the user of the host left it.
        pointer(ostrel::PointerPhase::move, *options_.click);
        pointer(ostrel::PointerPhase::down, *options_.click);
        pointer(ostrel::PointerPhase::up, *options_.click);
    }
    // Text comes last, so it follows a click that may have put the focus into a field.
    if (options_.type)
        send(ostrel::Packet::Input{ostrel::InputPacket(++inputSequence_, ostrel::InputEvent::Text{*options_.type})});
    std::cout << (options_.afterApp ? "input sent once the chosen app was in front" : "input sent after the first picture")
              << std::endl;
}

// Gives each opened packet to its handler. It is tallied first, so the "seen:" line in finish also
// shows kinds that nothing here acts on.
void ScriptedClient::opened(const ostrel::Packet& packet) {
    ++kinds_[kindName(packet.type())];
    if (auto pong = packet.as<ostrel::Packet::Pong>()) {
        // The pong returns this client's own wall time, so the host's clock plays no part: a
        // difference of 12,000,000 ns gives 12 ms.
        const double roundTrip =
            (dispatcher_.clock().wallNow() * 1e9 - static_cast<double>(pong->pong.clientSentNanos)) / 1e6;
        if (pongs_++ == 0) std::cout << "pong after " << roundTrip << " ms" << std::endl;
        // Lowest and highest since the last report; sendReport clears both.
        roundTripMin_ = std::min(roundTripMin_.value_or(roundTrip), roundTrip);
        roundTripMax_ = std::max(roundTripMax_.value_or(roundTrip), roundTrip);
    } else if (auto fragment = packet.as<ostrel::Packet::Video>()) {
        video(fragment->fragment);
    } else if (auto carried = packet.as<ostrel::Packet::Message>()) {
        message(carried->fragment);
    } else if (auto sound = packet.as<ostrel::Packet::Audio>()) {
        audio(*sound);
    } else if (packet.as<ostrel::Packet::Bye>()) {
        std::cout << "the host said bye" << std::endl;
    } else if (auto hint = packet.as<ostrel::Packet::FocusHint>()) {
        std::cout << "focus hint " << hint->x << " " << hint->y << std::endl;
    } else if (clipboard_) {
        clipboard_->handle(packet, dispatcher_.clock().uptimeNow());
    }
}

// The assembler gets its times only from here, so the quiet, retry and gap periods are measured on
// one clock. Wall time, used for the pings, could jump.
std::uint64_t ScriptedClient::nowNanos() const {
    return static_cast<std::uint64_t>(dispatcher_.clock().uptimeNow() * 1e9);
}

void ScriptedClient::video(const ostrel::VideoFragment& fragment) {
    // Includes fragments that were sent again or belong to frames never completed, so the reported
    // rate is what arrived, not what was shown.
    bytesSinceReport_ += static_cast<std::int64_t>(fragment.payload.size());
    lowestSeenID_ = std::min(lowestSeenID_.value_or(fragment.frameID), fragment.frameID);
    take(assembler_.add(fragment, nowNanos()));
}

// Handles finished frames and the wish for a keyframe, both for a new fragment (video) and for
// time passing without one (askAgain). One result can hold several frames, for example when a
// filled gap releases those waiting behind it.
void ScriptedClient::take(const ostrel::FrameAssembler::Result& result) {
    for (const auto& frame : result.frames) {
        if (frames_ == 0 && firstSentAt_)
            std::cout << "first picture after " << std::llround((dispatcher_.clock().uptimeNow() - *firstSentAt_) * 1000)
                      << " ms" << std::endl;
        const double shownAt = dispatcher_.clock().uptimeNow();
        // A frame 150 ms after the one before counts as a freeze of 150 ms; at 90 ms it would not.
        // A pause that ends with a keyframe is left out, as is the time before the first picture.
        if (lastShownAt_ && shownAt - *lastShownAt_ > freezeSeconds && !frame.isKeyframe) {
            ++freezes_;
            longestFreeze_ = std::max(longestFreeze_, shownAt - *lastShownAt_);
            std::cout << "freeze " << static_cast<long>((shownAt - *lastShownAt_) * 1000) << " ms at "
                      << shownAt - runStartedAt_ << " s" << std::endl;
        }
        lastShownAt_ = shownAt;
        ++frames_;
        ++framesSinceReport_;
        if (frame.isKeyframe) ++keyframes_;
        bytes_ += static_cast<std::int64_t>(frame.data.size());
        lastFrameID_ = frame.frameID;
        writeAnnexB(frame);
        // With --after-app the start comes from printLists instead, once the front-app news has
        // arrived.
        if (!options_.afterApp) startActing();
        sendRequests();
    }
    if (!result.needsKeyframe) return;
    const double now = dispatcher_.clock().uptimeNow();
    // At most one request goes out in each 0.6 s. One held back is not remembered: it takes a
    // later result that still needs a keyframe to ask again.
    if (now - lastKeyframeAsk_ < keyframeAskInterval) return;
    lastKeyframeAsk_ = now;
    ++keyframeRequests_;
    send(ostrel::Packet::RequestKeyframe{});
}

// Rewrites one frame for the video file: parameter sets first, because a decoder needs them before
// the pictures, then the NAL units with start codes in place of their lengths.
void ScriptedClient::writeAnnexB(const ostrel::AssembledFrame& frame) {
    const auto encoded = ostrel::EncodedFrame::parse(frame.data);
    // Frames are parsed even without --video-out, so the unreadable count is kept either way.
    if (!encoded) {
        ++unreadableFrames_;
        return;
    }
    if (!videoOut_) return;
    auto put = [this](ostrel::ByteView bytes) {
        videoOut_.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    };
    for (const auto& set : encoded->parameterSets) {
        put(startCode);
        put(set);
    }
    // The picture data: NAL units, each behind a 4-byte big-endian length.
    const ostrel::ByteView data = encoded->nalData;
    std::size_t at = 0;
    // Reads a 4-byte length, then that many bytes. For 00 00 00 05 and five bytes it writes the
    // start code and those five and moves on by 9. Fewer than 4 bytes left end the loop.
    while (at + 4 <= data.size()) {
        const std::size_t length = (std::size_t{data[at]} << 24) | (std::size_t{data[at + 1]} << 16) |
                                   (std::size_t{data[at + 2]} << 8) | data[at + 3];
        at += 4;
        // Compared with what remains rather than by adding to at, so a huge length cannot overflow
        // the sum and read past the end.
        if (length > data.size() - at) break;
        put(startCode);
        put(data.subspan(at, length));
        at += length;
    }
    // Any remainder, from a length that is too large or up to three stray bytes, marks the frame
    // unreadable; the units before it have already been written.
    if (at != data.size()) ++unreadableFrames_;
}

// Runs each 5 ms whether or not anything arrives, so that a gap can expire and fragments can be
// asked for again while the stream is silent. Before admission there is nothing to ask for.
void ScriptedClient::askAgain() {
    if (done_ || !sender_) return;
    const auto now = nowNanos();
    take(assembler_.tick(now));
    for (auto& missing : assembler_.missing(now, retryNanos, quietNanos))
        send(ostrel::Packet::VideoNack{missing.frameID, std::move(missing.indices)});
}

// Collects fragments and acts once the message is whole. Acknowledging comes before that return,
// so fragments of an unfinished message are confirmed too when receive asks for it. The checks
// after decoding stand side by side: the lists and the clipboard see each decoded message, the
// others only their own kind.
void ScriptedClient::message(const ostrel::MessageFragment& fragment) {
    auto receipt = messages_.receive(fragment);
    if (receipt.acknowledge) send(ostrel::Packet::MessageAck{fragment.messageID});
    if (!receipt.whole) return;
    const auto decoded = ostrel::HostMessage::decode(*receipt.whole);
    // Messages that arrive whole but do not decode are tallied too, under their own name.
    ++hostMessages_[decoded ? messageKindName(*decoded) : "unreadable"];
    if (decoded && decoded->as<ostrel::HostMessage::TextFieldEntered>())
        std::cout << "text field entered" << std::endl;
    if (auto menu = decoded ? decoded->as<ostrel::HostMessage::MenuReply>() : nullptr) menus_.reply(menu->reply);
    if (decoded) printLists(*decoded);
    if (auto shape = decoded ? decoded->as<ostrel::HostMessage::PointerShape>() : nullptr) pointerShape(shape->shape);
    if (decoded && clipboard_) clipboard_->receive(*decoded);
    if (auto wish = decoded ? decoded->as<ostrel::HostMessage::MicrophoneWanted>() : nullptr)
        if (options_.microphone) microphoneWanted(wish->value);
    if (auto taken = decoded ? decoded->as<ostrel::HostMessage::TakenOver>() : nullptr) {
        std::cout << "the Mac is taken by \"" << taken->byDevice << "\"" << std::endl;
        // The host ends this session for the newcomer: nothing more comes.
        dispatcher_.main().post([this, by = taken->byDevice] {
            ended("the session was replaced: the Mac is taken by \"" + by + "\"", false);
        });
    }
    if (auto answer = decoded ? decoded->as<ostrel::HostMessage::DirectAnswer>() : nullptr) {
        // An answer without an endpoint leaves the client on its present path.
        if (answer->endpoint && options_.offerDirect && !movedDirect_) {
            const auto endpoint = *answer->endpoint;
            // Posted, because moveTo cancels the connection whose packet is still being handled
            // here.
            dispatcher_.main().post([this, endpoint] { moveTo(endpoint); });
        }
    }
}

// Called from tick with a session in place. Rates are divided by the time really passed since the
// last report, and counts cover only that period.
void ScriptedClient::sendReport() {
    const double now = dispatcher_.clock().uptimeNow();
    // The lower bound of one millisecond keeps the divisions below from dividing by zero.
    const double interval = std::max(now - lastReportAt_, 1e-3);
    // Datagrams discarded by --drop never reach receiver_, so the simulated loss is missing from
    // the accepted count as real loss would be.
    const auto loss = lossMeter_.take(receiver_->highestCounter(), receiver_->acceptedCount());
    // Values are limited before they are narrowed, and 0.5 is added to round: 59.7 frames per
    // second become 60, and a loss of 0.0123 becomes 123 ten-thousandths. 250,000 bytes in one
    // second give 2000 kilobits per second.
    ostrel::ClientReport report(
        static_cast<std::uint16_t>(std::min<double>(static_cast<double>(framesSinceReport_) / interval + 0.5, 65535)),
        0, 0, ostrel::ClientReport::tenths(roundTripMin_.value_or(0)),
        ostrel::ClientReport::tenths(roundTripMax_.value_or(0)),
        static_cast<std::uint16_t>(std::clamp(loss.value_or(0), 0.0, 1.0) * 10000 + 0.5),
        static_cast<std::uint16_t>(std::min<std::size_t>(assembler_.skippedFrames() - skippedReported_, 65535)),
        static_cast<std::uint16_t>(std::min<std::int64_t>(keyframeRequests_ - keyframeRequestsReported_, 65535)),
        static_cast<std::uint32_t>(static_cast<double>(bytesSinceReport_) * 8 / 1000 / interval), false, "loopback");
    // Only after the report is built may the counters move on. Running totals that finish or run
    // still print are remembered as already reported; the others go back to zero.
    lastReportAt_ = now;
    skippedReported_ = assembler_.skippedFrames();
    keyframeRequestsReported_ = keyframeRequests_;
    roundTripMin_.reset();
    roundTripMax_.reset();
    bytesSinceReport_ = 0;
    framesSinceReport_ = 0;
    send(ostrel::Packet::ClientReport{report});
}

// Works in two phases, told apart by sender_: before admission it repeats the handshake or gives
// up, afterwards it ends the run when its time is over, watches for a silent host, pings and
// reports.
void ScriptedClient::tick() {
    if (done_) return;
    const double now = dispatcher_.clock().uptimeNow();
    if (!sender_) {
        if (now - startedAt_ >= handshakeTimeout) {
            // A host that answered before and no longer does has gone away,
            // whatever it thinks of this device.
            if (lastHeardAt_) {
                fail("the host at " + options_.host + ":" + std::to_string(options_.port) +
                     " stopped answering: it stopped or went away");
                return;
            }
            // A host stays silent to a handshake it refuses, so silence has
            // several causes; its log tells which.
            fail("no answer from the host at " + options_.host + ":" + std::to_string(options_.port) +
                 ". A host stays silent when it refuses, so the likely causes are, in order: this device is not "
                 "paired with this host (pair with --link), the pairing code was used or has expired, the host "
                 "refuses the size or frame rate asked for, or nothing listens there. The host's log says which.");
            return;
        }
        sendHandshake();
        return;
    }
    // Checked before the silence below, so a run whose time is over ends normally even if the host
    // has just gone quiet.
    if (now - admittedAt_ >= options_.seconds) {
        finish();
        return;
    }
    // Pongs keep this fresh while the picture stands still: with a ping each half second, about
    // ten in a row go unanswered before the host is given up.
    if (now - lastHeardAt_.value_or(admittedAt_) >= hostSilence) {
        ended("the host stopped answering: it stopped or went away", true);
        return;
    }
    send(ostrel::Packet::Ping{static_cast<std::uint64_t>(dispatcher_.clock().wallNow() * 1e9)});
    // Ticks come half a second apart, so the second one may measure just under 1 s. Without the
    // small allowance that report would wait for the third tick, at 1.5 s.
    if (now - lastReportAt_ >= reportInterval - 1e-6) sendReport();
}

// Does nothing without a session, so callers need not check for one. A packet that cannot be
// sealed is dropped in the same silence.
void ScriptedClient::send(const ostrel::Packet& packet) {
    if (!sender_) return;
    if (auto sealed = sender_->seal(packet.encode())) connection_->send(ostrel::Envelope::transport(*sealed).encode());
}

// Ends a session in order: says bye, stops the timers, prints the tallies and sets the exit
// status. run prints its totals after this, once the loop has stopped.
void ScriptedClient::finish() {
    send(ostrel::Packet::Bye{});
    done_ = true;
    if (ticker_) ticker_->cancel();
    if (assemblyTicker_) assemblyTicker_->cancel();
    if (clipboardTicker_) clipboardTicker_->cancel();
    std::ostringstream seen;
    for (const auto& [kind, count] : kinds_) seen << " " << kind << "=" << count;
    std::cout << "seen:" << seen.str() << std::endl;
    for (const auto& [kind, count] : hostMessages_) std::cout << "message " << kind << " x" << count << std::endl;
    if (unreadableFrames_ > 0) std::cout << "unreadable frames: " << unreadableFrames_ << std::endl;
    if (microphoneTimer_) microphoneTimer_->cancel();
    if (options_.audioOut) {
        audioOut_.close();
        std::cout << "audio packets=" << audioPackets_ << " frames=" << audioOut_.frames() << std::endl;
    }
    if (options_.microphone) std::cout << "microphone packets=" << microphonePacketsSent_ << std::endl;
    // Success unless an output that was asked for stayed empty. When both video and sound are
    // missing, the sound message replaces the other; the status is 1 in either case.
    exitStatus_ = 0;
    if (options_.videoOut && frames_ == 0) {
        failure_ = "no frame arrived";
        exitStatus_ = 1;
    }
    if (options_.audioOut && audioPackets_ == 0) {
        failure_ = "no sound arrived";
        exitStatus_ = 1;
    }
    dispatcher_.stop();
}

// Ends a session that the host cut short, with the same summary as a normal end. With failed false
// the verdict of finish stands, so a session taken over by another device still ends with 0 when
// the wanted output came.
void ScriptedClient::ended(const std::string& why, bool failed) {
    if (done_) return;
    std::cout << "the session ended early: " << why << std::endl;
    finish();
    if (!failed) return;
    // Must follow finish, which sets exitStatus_ itself. It is still in time, because run reads
    // both values only after the main loop has returned.
    failure_ = why;
    exitStatus_ = 1;
}

// Ends the run without a bye or the tallies, as it is mostly used when no session came about. run
// still prints its totals, then the reason on the error stream, and returns 1.
void ScriptedClient::fail(const std::string& why) {
    done_ = true;
    if (ticker_) ticker_->cancel();
    if (assemblyTicker_) assemblyTicker_->cancel();
    if (clipboardTicker_) clipboardTicker_->cancel();
    failure_ = why;
    exitStatus_ = 1;
    dispatcher_.stop();
}

}  // namespace tessary_client
