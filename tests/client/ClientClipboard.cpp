#include "tests/client/ClientClipboard.hpp"

#include "Ostrel/Clipboard/ClipboardPayload.hpp"
#include "Ostrel/Clipboard/CopiedFiles.hpp"
#include "Ostrel/Clipboard/ReceivedFiles.hpp"
#include "Platform/Desktop/PasteboardFiles.hpp"

#include <fstream>
#include <iostream>

namespace tessary_client {

namespace fs = std::filesystem;

namespace {

bool writeFile(const fs::path& path, ostrel::ByteView bytes) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    return static_cast<bool>(out);
}

}  // namespace

ClientClipboard::ClientClipboard(Options options, std::function<void(const ostrel::Packet&)> send,
                                 std::function<std::uint16_t()> nextMessageID)
    : options_(std::move(options)), link_(std::move(nextMessageID)) {
    link_.send = std::move(send);
    link_.onText = [this](const ostrel::ClipboardText& text) {
        if (text.text.empty()) return;
        ++texts_;
        std::cout << "clipboard text of " << text.text.size() << " bytes" << (text.isConcealed ? ", concealed" : "")
                  << std::endl;
        if (options_.outFolder)
            writeFile(*options_.outFolder / ("text-" + std::to_string(texts_) + ".txt"), ostrel::ByteView(
                reinterpret_cast<const std::uint8_t*>(text.text.data()), text.text.size()));
    };
    link_.onOffer = [this](const ostrel::ClipboardOffer& offer) {
        std::cout << "clipboard offer " << offer.id << " of " << offer.bytes << " bytes" << std::endl;
        if (options_.outFolder) link_.fetch(offer, ostrel::ClipboardOffer::maxAnnouncedBytes, now_);
    };
    link_.onPayload = [this](const ostrel::ClipboardOffer& offer, ostrel::Bytes data) { arrived(offer, data); };
    link_.onPayloadWanted = [this](std::uint16_t id) { link_.supply(id, payload_, now_); };
    link_.onProgress = [](const ostrel::ClipboardLink::Progress& progress) {
        using State = ostrel::ClipboardLink::Progress::State;
        if (progress.state == State::running) return;
        static const char* const states[] = {"running", "finished", "failed", "replaced", "unavailable"};
        std::cout << "clipboard " << (progress.isSending ? "sending " : "receiving ")
                  << states[static_cast<int>(progress.state)] << " " << progress.done << "/" << progress.total << std::endl;
    };
}

bool ClientClipboard::start(double now) {
    now_ = now;
    // Any clipboard message starts the host's sharing; the empty text writes nothing there.
    const ostrel::ClipboardText text = options_.sendText ? ostrel::ClipboardText{*options_.sendText, false}
                                                         : ostrel::ClipboardText::announcement();
    if (options_.sendFiles.empty()) {
        link_.copied(text, std::nullopt, now);
        return true;
    }
    return copyNext(text, now);
}

bool ClientClipboard::copyNext(const std::optional<ostrel::ClipboardText>& text, double now) {
    // Read when its turn comes, as a person's copy would be.
    const fs::path file = fs::absolute(options_.sendFiles[nextFile_]).lexically_normal();
    ++nextFile_;
    nextFileAt_ = now + options_.every;
    payload_ = ostrel::CopiedFiles::payload({file}, std::nullopt);
    if (!payload_) {
        std::cerr << "cannot send " << file << " (unreadable, or beyond the limits)" << std::endl;
        return false;
    }
    // The encoded length bounds what the host will see arrive.
    const ostrel::ClipboardLink::RichPart rich{ostrel::ClipboardOffer::Kind::files,
                                               static_cast<std::int64_t>(payload_->size()), {file.filename().string()}};
    link_.copied(text, rich, now);
    std::cout << "clipboard copied " << file.filename().string() << " (" << nextFile_ << " of "
              << options_.sendFiles.size() << ")" << std::endl;
    return true;
}

void ClientClipboard::receive(const ostrel::HostMessage& message) { link_.receive(message); }

bool ClientClipboard::handle(const ostrel::Packet& packet, double now) {
    now_ = now;
    return link_.handle(packet, now);
}

bool ClientClipboard::tick(double now) {
    now_ = now;
    link_.tick(now);
    if (nextFile_ == 0 || nextFile_ >= options_.sendFiles.size() || now < nextFileAt_) return true;
    return copyNext(std::nullopt, now);
}

void ClientClipboard::arrived(const ostrel::ClipboardOffer& offer, const ostrel::Bytes& data) {
    ++payloads_;
    const auto payload = ostrel::ClipboardPayload::decode(data);
    std::cout << "clipboard payload " << offer.id << " of " << data.size() << " bytes"
              << (payload ? "" : " that does not read") << std::endl;
    if (!payload || !options_.outFolder) return;
    if (const auto* image = std::get_if<ostrel::ClipboardPayload::Image>(&payload->value)) {
        writeFile(*options_.outFolder / ("image-" + std::to_string(payloads_) + ".png"), image->png);
        return;
    }
    auto folder = platform::ReceivedFolder::create(*options_.outFolder / ("payload-" + std::to_string(payloads_)));
    if (!folder) return;
    const auto made = std::holds_alternative<ostrel::ClipboardPayload::Files>(payload->value)
                          ? ostrel::ReceivedFiles::write(*folder, std::get<ostrel::ClipboardPayload::Files>(payload->value))
                          : ostrel::ReceivedFiles::write(*folder, std::get<ostrel::ClipboardPayload::Tree>(payload->value));
    std::cout << "clipboard wrote " << made.size() << " item(s) into " << folder->path().string() << std::endl;
}

}  // namespace tessary_client
