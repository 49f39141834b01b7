#include "Vorlane/Session/Clipboard/SessionClipboard.hpp"

#include "Vorlane/Server/Log.hpp"

#include <cstdlib>

namespace vorlane {

namespace {

std::string kilobytes(std::int64_t bytes) { return std::to_string(bytes / 1000); }

// The folder of a copied file for the log, the home folder written "~".
std::string folderForLog(const std::filesystem::path& file) {
    std::string folder = file.parent_path().string();
    if (const char* home = std::getenv("HOME"); home && *home) {
        const std::string prefix = home;
        if (folder == prefix || folder.starts_with(prefix + "/")) {
            std::string shortened(1, '~');
            shortened.append(folder, prefix.size());
            folder = std::move(shortened);
        }
    }
    return folder;
}

}  // namespace

SessionClipboard::SessionClipboard(const RoomContext& room, const platform::Defaults* defaults,
                                   std::optional<std::string> clipboardName,
                                   std::optional<std::filesystem::path> filesFolder)
    : dispatcher_(*room.dispatcher),
      defaults_(defaults),
      clipboardName_(std::move(clipboardName)),
      filesFolder_(std::move(filesFolder)),
      client_(room.link),
      readQueue_(room.dispatcher->makeQueue(readQueueName)),
      link_([client = room.link] { return client->takeMessageID(); }) {}

bool SessionClipboard::sharesClipboard(const platform::Defaults* defaults) {
    if (!defaults) return true;
    const auto stored = defaults->value("shareClipboard");
    if (!stored) return true;
    if (const auto* flag = std::get_if<bool>(&*stored)) return *flag;
    return true;
}

std::string SessionClipboard::describe(const ostrel::ClipboardOffer& offer) {
    const std::string what = offer.kind == ostrel::ClipboardOffer::Kind::image
                                 ? "image"
                                 : std::to_string(std::max<std::size_t>(offer.names.size(), 1)) + " file(s)";
    return what + " of " + kilobytes(offer.bytes) + " kB";
}

double SessionClipboard::now() const { return dispatcher_.clock().uptimeNow(); }

void SessionClipboard::receive(const ostrel::HostMessage& message) {
    TESSARY_EXPECT_ON(dispatcher_.main());
    shares_ = sharesClipboard(defaults_);
    if (!shares()) return;
    startSharing();
    link_.isLocal = client_->isLocal();
    link_.receive(message);
}

void SessionClipboard::startSharing() {
    if (timer_) return;
    log("clipboard: shared with this client (text, images and files, both ways)");
    makeClipboard();
    if (clipboardName_) log("DEBUG: sharing the clipboard named " + *clipboardName_ + ", not the Mac's own");
    std::weak_ptr<SessionClipboard> weak = weak_from_this();
    link_.send = [weak](const ostrel::Packet& packet) {
        if (auto self = weak.lock()) self->client_->send(packet);
    };
    link_.onText = [weak](const ostrel::ClipboardText& text) {
        auto self = weak.lock();
        if (!self) return;
        if (self->clipboard_) {
            self->clipboard_->apply(text);
        } else if (!text.text.empty()) {
            self->pendingPayload_.reset();
            self->pendingText_ = text;
        }
    };
    link_.onPayloadWanted = [weak](std::uint16_t id) {
        if (auto self = weak.lock()) self->payloadWanted(id);
    };
    link_.onOffer = [weak](const ostrel::ClipboardOffer& offer) {
        if (auto self = weak.lock()) self->offerArrived(offer);
    };
    link_.onPayload = [weak](const ostrel::ClipboardOffer& offer, ostrel::Bytes data) {
        if (auto self = weak.lock()) self->payloadArrived(offer, data);
    };
    link_.onProgress = [weak](const ostrel::ClipboardLink::Progress& progress) {
        if (auto self = weak.lock()) self->progress(progress);
    };
    timer_ = platform::Timer::start(dispatcher_.main(), lookInterval, lookInterval, [weak] {
        if (auto self = weak.lock()) self->tick();
    });
}

void SessionClipboard::makeClipboard() {
    if (!pasteboard_) return;
    clipboard_ = std::make_unique<MacClipboard>(pasteboard_, filesFolder_,
                                                MacClipboard::Measuring{dispatcher_.taskPool(), dispatcher_.main()});
    countAtLastTick_ = std::numeric_limits<std::int64_t>::min();
    copiesAtOffer_ = 0;
    if (auto text = std::exchange(pendingText_, std::nullopt)) clipboard_->apply(*text);
    if (auto payload = std::exchange(pendingPayload_, std::nullopt)) payloadArrived(payload->first, payload->second);
}

void SessionClipboard::setPasteboard(std::shared_ptr<platform::Pasteboard> pasteboard) {
    TESSARY_EXPECT_ON(dispatcher_.main());
    pasteboard_ = std::move(pasteboard);
    if (timer_) makeClipboard();
}

void SessionClipboard::stop() {
    if (timer_) timer_->cancel();
    timer_.reset();
}

void SessionClipboard::reset() { link_.reset(); }

void SessionClipboard::tick() {
    TESSARY_EXPECT_ON(dispatcher_.main());
    if (client_->isParked()) return;
    if (!clipboard_) return;
    const double at = now();
    shares_ = sharesClipboard(defaults_);
    if (shares()) {
        const auto count = clipboard_->changeCount();
        if (count != countAtLastTick_) {
            // A change must hold for one whole look before it is read.
            countAtLastTick_ = count;
        } else if (auto copy = clipboard_->newContent(true)) {
            if (const auto& note = clipboard_->richTextNote()) log("clipboard: no picture found in " + *note);
            offeredRich_.reset();
            std::optional<ostrel::ClipboardLink::RichPart> part;
            if (copy->rich) part = ostrel::ClipboardLink::RichPart{copy->rich->kind(), copy->rich->bytes(), copy->rich->names()};
            // A concealed text (a password) goes to the user's own device
            // with its mark, which it keeps there; it is never logged.
            if (const auto id = link_.copied(copy->text, part, at)) {
                std::string what = "an image";
                if (const auto* files = std::get_if<MacClipboard::Rich::Files>(&copy->rich->value)) {
                    what = std::to_string(files->urls.size()) + " file(s) in " +
                           (files->urls.empty() ? std::string("?") : folderForLog(files->urls.front()));
                    if (files->picture) what += ", with a picture";
                }
                offeredRich_ = OfferedRich{*id, *copy->rich};
                log("clipboard: offer " + std::to_string(*id) + ": " + what + ", " + kilobytes(part->bytes) + " kB");
            }
        }
    } else {
        clipboard_->skipCurrent();
    }
    if (auto note = clipboard_->takeSlowFilesNote()) log("clipboard: " + *note);
    link_.tick(at);
}

void SessionClipboard::handlePacket(const ostrel::Packet& packet) {
    TESSARY_EXPECT_ON(dispatcher_.main());
    ++packetsSeen_;
    if (!timer_ || !shares()) return;
    if (const auto* request = packet.as<ostrel::Packet::BlobRequest>()) {
        if (lastRequestLogged_ != request->id) {
            lastRequestLogged_ = request->id;
            const bool current = offeredRich_ && offeredRich_->id == request->id;
            // Held back, so that a client alternating offers cannot flood the log.
            requestLines_.log("clipboard: the client asks for offer",
                              "clipboard: the client asks for offer " + std::to_string(request->id) +
                                  (current ? "" : ", which is not the current one"),
                              now());
        }
    }
    link_.handle(packet, now());
}

void SessionClipboard::payloadWanted(std::uint16_t id) {
    TESSARY_EXPECT_ON(dispatcher_.main());
    if (!offeredRich_ || offeredRich_->id != id) {
        link_.supply(id, std::nullopt, now());
        return;
    }
    std::weak_ptr<SessionClipboard> weak = weak_from_this();
    platform::Executor& main = dispatcher_.main();
    // The contents travel in the work; the read touches nothing of ours.
    readQueue_->post([weak, &main, queue = readQueue_, id, rich = offeredRich_->rich] {
        TESSARY_EXPECT_ON(*queue);
        auto data = rich.payload();
        main.post([weak, id, data = std::move(data)]() mutable {
            auto self = weak.lock();
            if (!self) return;
            if (data)
                log("clipboard: offer " + std::to_string(id) + " read; sending " +
                    kilobytes(static_cast<std::int64_t>(data->size())) + " kB");
            else
                log("clipboard: offer " + std::to_string(id) + " could not be read " +
                    "(a file this app may not open, or more than " + std::to_string(100) + " MB)");
            self->link_.supply(id, std::move(data), self->now());
        });
    });
}

void SessionClipboard::offerArrived(const ostrel::ClipboardOffer& offer) {
    const bool local = client_->isLocal();
    const std::int64_t limit = local ? localLimit : awayLimit;
    if (offer.bytes > limit) {
        log("clipboard: " + describe(offer) + " from the client not fetched: above " + std::to_string(limit / 1'000'000) +
            " MB");
        return;
    }
    copiesAtOffer_ = clipboard_ ? clipboard_->localCopyCount() : 0;
    link_.fetch(offer, limit, now());
}

void SessionClipboard::payloadArrived(const ostrel::ClipboardOffer& offer, const ostrel::Bytes& data) {
    if (!clipboard_) {
        pendingText_.reset();
        pendingPayload_ = std::pair{offer, data};
        return;
    }
    if (clipboard_->localCopyCount() != copiesAtOffer_ || clipboard_->hasUnseenLocalChange()) {
        log("clipboard: " + describe(offer) + " from the client arrived after a newer copy here; not used");
        return;
    }
    if (const auto written = clipboard_->apply(ostrel::ByteView(data)))
        log("clipboard: received " + *written + " from the client, " + kilobytes(static_cast<std::int64_t>(data.size())) +
            " kB");
    else
        log("clipboard: " + describe(offer) + " from the client could not be read");
}

void SessionClipboard::progress(const ostrel::ClipboardLink::Progress& progress) {
    using State = ostrel::ClipboardLink::Progress::State;
    if (progress.state != State::finished && progress.state != State::failed) return;
    log(std::string("clipboard: ") + (progress.isSending ? "sending" : "receiving") + " " +
        (progress.state == State::finished ? "done" : "stopped") + ", " + kilobytes(progress.done) + " of " +
        kilobytes(progress.total) + " kB");
}

}  // namespace vorlane
