#include "tests/client/ScriptedClient.hpp"

#include "Ostrel/Pairing/PairingOffer.hpp"
#include "Ostrel/Security/ChannelSecurity.hpp"
#include "Ostrel/Wire/ClientHello.hpp"
#include "Ostrel/Wire/Envelope.hpp"
#include "Ostrel/Wire/ServerHello.hpp"

#include <charconv>
#include <cstdio>
#include <iostream>
#include <sstream>

namespace tessary_client {

namespace {

constexpr double handshakeTimeout = 3;
constexpr double resendInterval = 0.5;
constexpr std::size_t largestDatagram = 1200;

template <typename T>
bool number(std::string_view text, T& out) {
    auto [end, problem] = std::from_chars(text.data(), text.data() + text.size(), out);
    return problem == std::errc() && end == text.data() + text.size();
}

std::optional<ostrel::Bytes> readFile(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) return std::nullopt;
    return ostrel::Bytes(std::istreambuf_iterator<char>(in), {});
}

bool writeFile(const std::filesystem::path& path, ostrel::ByteView bytes) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    return static_cast<bool>(out);
}

std::string kindName(ostrel::PacketType type) {
    static const char* const names[] = {"hello",       "keepalive", "requestKeyframe", "video",      "bye",
                                        "input",       "focusHint", "keyLabels",       "message",    "menuRequest",
                                        "ping",        "pong",      "clientReport",    "reconfigure", "messageAck",
                                        "blobRequest", "blobData",  "blobAck",         "audio",      "videoNack"};
    return names[static_cast<int>(type) - 1];
}

}  // namespace

std::optional<Options> Options::parse(int argc, char** argv) {
    Options options;
    bool hasHost = false, hasPort = false, hasKeys = false;
    for (int i = 1; i < argc; ++i) {
        const std::string option = argv[i];
        if (i + 1 >= argc) {
            std::cerr << "missing value after " << option << "\n";
            return std::nullopt;
        }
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
            const auto x = value.find('x');
            good = x != std::string::npos && number(std::string_view(value).substr(0, x), options.width) &&
                   number(std::string_view(value).substr(x + 1), options.height);
        } else if (option == "--fps") {
            unsigned fps = 0;
            good = number(value, fps) && fps <= 255;
            options.fps = static_cast<std::uint8_t>(fps);
        } else if (option == "--seconds") {
            char* end = nullptr;
            options.seconds = std::strtod(value.c_str(), &end);
            good = end && *end == 0 && options.seconds >= 0;
        } else if (option == "--video-out") {
            options.videoOut = value;
        } else if (option == "--drop") {
            char* end = nullptr;
            options.dropPercent = std::strtod(value.c_str(), &end);
            good = end && *end == 0 && options.dropPercent >= 0 && options.dropPercent <= 100;
        } else if (option == "--type") {
            options.type = value;
        } else if (option == "--point") {
            const auto comma = value.find(',');
            good = comma != std::string::npos;
            if (good) {
                const std::string xText = value.substr(0, comma), yText = value.substr(comma + 1);
                char* xEnd = nullptr;
                char* yEnd = nullptr;
                const float x = std::strtof(xText.c_str(), &xEnd);
                const float y = std::strtof(yText.c_str(), &yEnd);
                good = !xText.empty() && !yText.empty() && *xEnd == 0 && *yEnd == 0;
                options.point = std::pair{x, y};
            }
        } else if (option == "--version") {
            unsigned version = 0;
            good = number(value, version) && version <= 255;
            options.version = static_cast<std::uint8_t>(version);
        } else if (option == "--display") {
            unsigned display = 0;
            good = number(value, display) && display <= 255;
            options.display = static_cast<std::uint8_t>(display);
        } else {
            std::cerr << "unknown option " << option << "\n";
            return std::nullopt;
        }
        if (!good) {
            std::cerr << "bad value for " << option << ": " << value << "\n";
            return std::nullopt;
        }
    }
    if (!hasHost || !hasPort || !hasKeys) {
        std::cerr << "usage: tessary-test-client --host ADDRESS --port PORT --keys DIR [--link LINK] [--name NAME]"
                     " [--size WxH] [--fps N] [--seconds S] [--video-out FILE] [--drop PERCENT] [--type TEXT]"
                     " [--point X,Y] [--version N] [--display N]\n";
        return std::nullopt;
    }
    return options;
}

ScriptedClient::ScriptedClient(Options options) : options_(std::move(options)), network_(dispatcher_) {}

bool ScriptedClient::prepareKeys() {
    std::error_code error;
    std::filesystem::create_directories(options_.keys, error);
    const auto keyFile = options_.keys / "client.key";
    const auto hostFile = options_.keys / "host.pub";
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
    if (options_.link) {
        auto offer = ostrel::PairingOffer::fromString(*options_.link);
        if (!offer) {
            std::cerr << "the pairing link does not read\n";
            return false;
        }
        std::copy(offer->hostPublicKey.begin(), offer->hostPublicKey.end(), hostKey_.begin());
        pairingSecret_ = offer->secret;
        return writeFile(hostFile, offer->hostPublicKey);
    }
    auto stored = readFile(hostFile);
    if (!stored || stored->size() != platform::crypto::keyLength) {
        std::cerr << "no host key in " << options_.keys << ": pair first with --link\n";
        return false;
    }
    std::copy(stored->begin(), stored->end(), hostKey_.begin());
    return true;
}

int ScriptedClient::run() {
    if (!prepareKeys()) return 1;
    const auto endpoints = network_.resolve(options_.host, options_.port);
    if (endpoints.empty()) {
        std::cerr << "cannot resolve " << options_.host << "\n";
        return 1;
    }
    if (options_.videoOut) {
        videoOut_.open(*options_.videoOut, std::ios::binary | std::ios::trunc);
        if (!videoOut_) {
            std::cerr << "cannot write " << *options_.videoOut << "\n";
            return 1;
        }
    }
    platform::Executor& main = dispatcher_.main();
    connection_ = network_.connect(endpoints.front());
    main.post([this, &main] {
        startedAt_ = dispatcher_.clock().uptimeNow();
        connection_->start(main);
        connection_->receive([this](std::optional<platform::Bytes> content, std::error_code error) {
            received(std::move(content), error);
        });
        sendHandshake();
        ticker_ = platform::Timer::start(main, resendInterval, resendInterval, [this] { tick(); });
    });
    dispatcher_.runMain();
    std::cout << "datagrams=" << datagrams_ << " bad=" << badDatagrams_ << " pongs=" << pongs_ << "\n";
    std::cout << "frames=" << frames_ << " keyframes=" << keyframes_ << " bytes=" << bytes_ << " lost=" << lost_
              << " resent=" << resent_ << std::endl;
    if (!failure_.empty()) std::cerr << failure_ << std::endl;
    return exitStatus_;
}

void ScriptedClient::sendHandshake() {
    if (message1_.empty()) {
        initiator_ = std::make_unique<ostrel::NoiseIK::Initiator>(key_, hostKey_, ostrel::ChannelSecurity::prologue);
        ostrel::Hello hello(options_.width, options_.height, options_.fps, 20000);
        hello.version = options_.version;
        const auto millis = static_cast<std::uint64_t>(dispatcher_.clock().wallNow() * 1000.0);
        const ostrel::ClientHello clientHello(hello, millis, options_.name, pairingSecret_, options_.display);
        // The same bytes go out again until an answer comes, as a client
        // that lost the host's reply would send them.
        message1_ = ostrel::Envelope::handshakeInit(initiator_->writeMessage1(clientHello.encode())).encode();
    }
    connection_->send(message1_);
}

void ScriptedClient::received(std::optional<platform::Bytes> content, std::error_code error) {
    if (done_) return;
    if (error) {
        fail(std::string("the connection failed: ") + error.message());
        return;
    }
    connection_->receive([this](std::optional<platform::Bytes> next, std::error_code nextError) {
        received(std::move(next), nextError);
    });
    if (!content) return;
    ++datagrams_;
    const auto envelope = ostrel::Envelope::decode(*content);
    if (!envelope || content->size() > largestDatagram) ++badDatagrams_;
    if (options_.dropPercent > 0 && std::uniform_real_distribution<double>(0, 100)(random_) < options_.dropPercent)
        return;
    if (!envelope) return;
    if (envelope->kind == ostrel::Envelope::Kind::handshakeResponse) {
        if (!sender_) admitted(envelope->body);
        return;
    }
    if (envelope->kind != ostrel::Envelope::Kind::transport || !receiver_) return;
    auto opened = receiver_->open(envelope->body);
    if (!opened) return;
    if (auto packet = ostrel::Packet::decode(*opened)) this->opened(*packet);
}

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
    if (serverHello->refusedForVersion) {
        fail("refused: the host speaks protocol version " + std::to_string(*serverHello->refusedForVersion));
        return;
    }
    sender_ = std::make_unique<ostrel::SecureSender>(result.keys.send);
    receiver_ = std::make_unique<ostrel::SecureReceiver>(result.keys.receive);
    admittedAt_ = dispatcher_.clock().uptimeNow();
    std::cout << "admitted by \"" << serverHello->hostName << "\"" << (serverHello->didPair ? ", paired" : "")
              << std::endl;
    send(ostrel::Packet::Ping{static_cast<std::uint64_t>(dispatcher_.clock().wallNow() * 1e9)});
    sendInputs();
}

void ScriptedClient::sendInputs() {
    if (options_.point)
        send(ostrel::Packet::Input{ostrel::InputPacket(
            ++inputSequence_, ostrel::InputEvent::Pointer{ostrel::PointerPhase::move, ostrel::PointerButton::left,
                                                          options_.point->first, options_.point->second})});
    if (options_.type)
        send(ostrel::Packet::Input{ostrel::InputPacket(++inputSequence_, ostrel::InputEvent::Text{*options_.type})});
}

void ScriptedClient::opened(const ostrel::Packet& packet) {
    ++kinds_[kindName(packet.type())];
    if (auto pong = packet.as<ostrel::Packet::Pong>()) {
        if (pongs_++ == 0) {
            const double nowNanos = dispatcher_.clock().wallNow() * 1e9;
            std::cout << "pong after " << (nowNanos - static_cast<double>(pong->pong.clientSentNanos)) / 1e6 << " ms"
                      << std::endl;
        }
    } else if (auto fragment = packet.as<ostrel::Packet::Video>()) {
        video(fragment->fragment);
    } else if (packet.as<ostrel::Packet::Bye>()) {
        std::cout << "the host said bye" << std::endl;
    }
}

void ScriptedClient::video(const ostrel::VideoFragment& fragment) {
    bytesSinceReport_ += static_cast<std::int64_t>(fragment.payload.size());
    if (lastCompleted_ && fragment.frameID <= *lastCompleted_ && !pending_.count(fragment.frameID)) {
        ++resent_;
        return;
    }
    Frame& frame = pending_[fragment.frameID];
    frame.count = fragment.count;
    frame.isKeyframe = frame.isKeyframe || fragment.isKeyframe;
    if (!frame.fragments.emplace(fragment.index, fragment.payload).second) {
        ++resent_;
        return;
    }
    if (frame.fragments.size() < frame.count) return;
    ++frames_;
    if (frame.isKeyframe) ++keyframes_;
    for (const auto& [index, payload] : frame.fragments) {
        bytes_ += static_cast<std::int64_t>(payload.size());
        if (videoOut_) videoOut_.write(reinterpret_cast<const char*>(payload.data()),
                                       static_cast<std::streamsize>(payload.size()));
    }
    lastCompleted_ = fragment.frameID;
    // Older frames still missing pieces are lost: ask for them once.
    for (auto it = pending_.begin(); it != pending_.end();) {
        if (it->first == fragment.frameID) {
            it = pending_.erase(it);
        } else if (it->first < fragment.frameID) {
            ++lost_;
            send(ostrel::Packet::VideoNack{it->first, {}});
            it = pending_.erase(it);
        } else {
            ++it;
        }
    }
}

void ScriptedClient::tick() {
    if (done_) return;
    const double now = dispatcher_.clock().uptimeNow();
    if (!sender_) {
        if (now - startedAt_ >= handshakeTimeout) {
            fail("no answer from the host: refused, or not reachable");
            return;
        }
        sendHandshake();
        return;
    }
    if (now - admittedAt_ >= options_.seconds) {
        finish();
        return;
    }
    send(ostrel::Packet::Ping{static_cast<std::uint64_t>(dispatcher_.clock().wallNow() * 1e9)});
    ostrel::ClientReport report;
    report.framesPerSecond = static_cast<std::uint16_t>(frames_ > 0 ? options_.fps : 0);
    report.receivedKbps = static_cast<std::uint32_t>(bytesSinceReport_ * 8 / 1000 * 2);
    report.path = "loopback";
    bytesSinceReport_ = 0;
    send(ostrel::Packet::ClientReport{report});
}

void ScriptedClient::send(const ostrel::Packet& packet) {
    if (!sender_) return;
    if (auto sealed = sender_->seal(packet.encode())) connection_->send(ostrel::Envelope::transport(*sealed).encode());
}

void ScriptedClient::finish() {
    send(ostrel::Packet::Bye{});
    done_ = true;
    if (ticker_) ticker_->cancel();
    std::ostringstream seen;
    for (const auto& [kind, count] : kinds_) seen << " " << kind << "=" << count;
    std::cout << "seen:" << seen.str() << std::endl;
    exitStatus_ = 0;
    if (options_.videoOut && frames_ == 0) {
        failure_ = "no frame arrived";
        exitStatus_ = 1;
    }
    dispatcher_.stop();
}

void ScriptedClient::fail(const std::string& why) {
    done_ = true;
    if (ticker_) ticker_->cancel();
    failure_ = why;
    exitStatus_ = 1;
    dispatcher_.stop();
}

}  // namespace tessary_client
