/*
 * Checks the display, encoder, capture, keyboard, pointer and pairing code one after another and
 * logs what each finds. runSelfTest makes the virtual display, hands it to runSelfTestStages, then
 * reads a QR code back and stops the display. The stages run on the calling thread and use onMain
 * for work that belongs to MAIN, so MAIN's loop must be running meanwhile. Encoder and capture
 * results arrive through callbacks that add to locked counters, which a stage reads after a fixed
 * wait. A failed check normally lowers the final answer without ending the run, so one run can
 * report several failures.
 */
#include "Vorlane/main/SelfTest.hpp"

#include "Ostrel/Input/InputPacket.hpp"
#include "Ostrel/Media/EncodedFrame.hpp"
#include "Ostrel/Media/Fragmenter.hpp"
#include "Ostrel/Pairing/PairingOffer.hpp"
#include "Platform/Dispatch/Clock.hpp"
#include "Platform/Display/DisplayRegistry.hpp"
#include "Platform/Input/Events.hpp"
#include "Platform/Input/Keyboard.hpp"
#include "Vorlane/Input/InputInjector.hpp"
#include "Vorlane/Input/KeyboardLayout.hpp"
#include "Vorlane/Screen/DisplayAgent.hpp"
#include "Vorlane/Screen/HEVCEncoder.hpp"
#include "Vorlane/Screen/ScreenCapturer.hpp"
#include "Vorlane/Screen/TestFrame.hpp"
#include "Vorlane/Server/Log.hpp"
#include "Vorlane/main/QRCode.hpp"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <exception>
#include <future>
#include <mutex>
#include <thread>

namespace vorlane {

namespace {

// Both the number of frames submitted and the total the verdict expects, so the loop and
// encoderVerdict must share it.
constexpr int testFrames = 60;
constexpr int selfTestKbps = 20000;

void pause(double seconds) { std::this_thread::sleep_for(std::chrono::duration<double>(seconds)); }

// Runs `work` on MAIN and waits for its answer.
template <class Work>
auto onMain(platform::Dispatcher& dispatcher, Work work) -> decltype(work()) {
    // The posted lambda holds only a reference to this local task, so the function must not return
    // before the task has run; the blocking get() sees to that. An exception thrown by the work
    // comes out of get() in the caller. Called from MAIN itself, this would wait for a task that
    // MAIN is not free to run.
    std::packaged_task<decltype(work())()> task(std::move(work));
    auto answer = task.get_future();
    dispatcher.main().post([&task] { task(); });
    return answer.get();
}

std::string optionalText(const std::optional<std::uint32_t>& value) {
    return value ? "Optional(" + std::to_string(*value) + ")" : "nil";
}
std::string optionalText(const std::optional<std::uint16_t>& value) {
    return value ? "Optional(" + std::to_string(*value) + ")" : "nil";
}

std::string decimal(double value) {
    char text[64];
    std::snprintf(text, sizeof text, "%.1f", value);
    return text;
}

std::string pointText(platform::Point point) { return "(" + decimal(point.x) + ", " + decimal(point.y) + ")"; }

// The display as the system lists it; on Linux the X server's coordinates are
// its points as far as input goes, so the pointer's frame is its pixel size.
std::optional<platform::Rect> inputFrame(std::uint32_t id) {
    const auto shown = platform::DisplayRegistry::describe(id);
    if (!shown) return std::nullopt;
    // The origin is always (0, 0). A display of 3840x2160 pixels shown as 1920x1080 points gives a
    // frame of 3840x2160.
    return platform::Rect{0, 0, static_cast<double>(shown->pixelWidth), static_cast<double>(shown->pixelHeight)};
}

bool displayStage(DisplayAgent& display) {
    bool passed = true;
    const std::uint32_t id = display.displayID();
    const auto shown = platform::DisplayRegistry::describe(id);
    const auto online = DisplayAgent::onlineDisplays();
    const bool isOnline = std::find(online.begin(), online.end(), id) != online.end();
    // False also when the display is not listed at all, so the checks of hasMode below guard each
    // later use of shown's mode.
    const bool hasMode = shown && shown->pixelWidth > 0 && shown->pixelHeight > 0;
    log("virtual display id " + std::to_string(id) + ": online=" + (isOnline ? "true" : "false") +
        " bounds=" + std::to_string(shown ? shown->pointWidth : 0) + "x" + std::to_string(shown ? shown->pointHeight : 0) +
        " pt, mode=" + std::to_string(hasMode ? shown->pixelWidth : 0) + "x" +
        std::to_string(hasMode ? shown->pixelHeight : 0) + " px @ " + decimal(hasMode ? shown->refreshRate : 0) + " Hz");
    // The lookup is checked apart from the mode: either failure makes the stage fail, and both are
    // logged.
    const auto found = display.currentDisplayID();
    if (!found || *found != id) {
        log("FAIL virtual display: lookup by serial returned " + optionalText(found) + ", expected " + std::to_string(id));
        passed = false;
    }
    if (isOnline && hasMode && shown->pixelWidth == display.pixelWidth() && shown->pixelHeight == display.pixelHeight()) {
        log("PASS virtual display");
    } else {
        log("FAIL virtual display: not online or wrong pixel size");
        passed = false;
    }
    return passed;
}

}  // namespace

// Every submitted frame must be accounted for: 57 encoded and 3 skipped make 60 and pass, 57 and 2
// mean a frame was lost and fail, and 0 and 60 fail because nothing was encoded. The three
// parameter sets are HEVC's VPS, SPS and PPS.
EncoderVerdict encoderVerdict(int encoded, int skipped, int keyFrames, std::size_t parameterSets) {
    // A loaded encoder may skip frames, but a pass says how few it encoded.
    if (encoded > 0 && encoded + skipped == testFrames && keyFrames == 1 && parameterSets == 3)
        return {true, "PASS encoder (" + std::to_string(encoded) + " of " + std::to_string(testFrames) + " encoded, " +
                          std::to_string(skipped) + " skipped under load)"};
    return {false, "FAIL encoder: expected every frame encoded or skipped, exactly 1 keyframe, 3 parameter sets"};
}

namespace {

// Shared by the stage and the encoder's callback, which holds its own reference, so output that
// comes late still writes to live memory. Every field is read and written under the lock.
struct EncoderCounters {
    std::mutex lock;
    int keyFrames = 0;
    int deltaFrames = 0;
    std::size_t parameterSets = 0;
    std::size_t bytes = 0;
    std::size_t datagrams = 0;
};

// False in `passed`; nothing when a test frame could not be made (the stages end).
std::optional<bool> encoderStage(platform::Dispatcher& dispatcher, int width, int height, int fps) {
    std::shared_ptr<HEVCEncoder> encoder;
    try {
        // An encoder that cannot be made is an ordinary failure: the stage answers false and the
        // later stages still run.
        encoder = HEVCEncoder::make(dispatcher, width, height, fps, selfTestKbps, false);
    } catch (const std::exception& error) {
        log(std::string("FAIL encoder: ") + error.what());
        return false;
    }
    auto counters = std::make_shared<EncoderCounters>();
    encoder->setOnEncoded([counters](const HEVCEncoder::Frame& frame, bool isKeyframe, std::uint64_t) {
        const ostrel::EncodedFrame encoded{frame.parameterSets, frame.nalData};
        const auto bytes = encoded.serialize();
        // Each frame is also serialized and cut into datagrams, to measure how many a real stream
        // would need. A frame that does not serialize adds no datagrams but still counts as
        // encoded. This work is done before the lock is taken.
        const auto datagrams = bytes ? ostrel::Fragmenter::datagrams(1, isKeyframe, 0, *bytes) : ostrel::Fragmenter::Packets{};
        std::lock_guard guard(counters->lock);
        if (isKeyframe) {
            ++counters->keyFrames;
            // Replaced, not added up, at each key frame; delta frames leave it alone. As the
            // verdict wants exactly one key frame, a passing count is that frame's own.
            counters->parameterSets = frame.parameterSets.size();
        } else {
            ++counters->deltaFrames;
        }
        // The average logged later rests on this sum, which leaves the parameter sets out.
        counters->bytes += frame.nalData.size();
        counters->datagrams += datagrams.size();
    });
    double submitSeconds = 0;
    for (int step = 0; step < testFrames; ++step) {
        auto frame = makeTestFrame(width, height, step);
        if (!frame) {
            log("FAIL encoder: could not allocate a test frame");
            // Nothing, unlike false, makes runSelfTestStages stop here, so capture, keyboard and
            // pointer are not tried.
            return std::nullopt;
        }
        // The clock starts after the frame is drawn, so the submit time covers the encode calls
        // alone.
        const auto began = std::chrono::steady_clock::now();
        encoder->encode(std::move(frame), platform::MediaTime{step, fps}, 0);
        submitSeconds += std::chrono::duration<double>(std::chrono::steady_clock::now() - began).count();
    }
    // Leaves time for frames that are still being encoded when the last encode call returns. A
    // frame that comes out after the counters are read is missing from the sum, and the verdict
    // then fails.
    pause(1.5);
    // Declared after the encoder, so the lock is released before the encoder is destroyed and a
    // callback at that moment is not kept waiting by this scope.
    std::lock_guard guard(counters->lock);
    const int frames = counters->keyFrames + counters->deltaFrames;
    char submit[64];
    std::snprintf(submit, sizeof submit, "submit time %.1f ms/frame, ", submitSeconds * 1000 / testFrames);
    log("encoder: " + std::to_string(frames) + "/" + std::to_string(testFrames) + " frames out (" +
        std::to_string(counters->keyFrames) + " key, " + std::to_string(counters->deltaFrames) + " delta), " +
        std::to_string(counters->parameterSets) + " parameter sets, " +
        std::to_string(counters->bytes / static_cast<std::size_t>(frames < 2 ? 1 : frames)) + " bytes/frame avg, " +
        std::to_string(counters->datagrams) + " datagrams, " + submit + "low-latency rate control: " +
        (encoder->lowLatencyRateControl() ? "true" : "false"));
    const EncoderVerdict verdict =
        encoderVerdict(frames, encoder->skippedFrames(), counters->keyFrames, counters->parameterSets);
    log(verdict.line);
    return verdict.passed;
}

bool captureStage(DisplayAgent& display, int fps) {
    struct Counters {
        std::mutex lock;
        int frames = 0;
        int width = 0;
        int height = 0;
    };
    auto counters = std::make_shared<Counters>();
    ScreenCapturer capturer;
    // Width and height are those of the latest frame, so the size check below judges the last
    // picture received.
    capturer.onFrame = [counters](std::shared_ptr<const platform::PixelBuffer> picture, std::int64_t, std::uint64_t) {
        std::lock_guard guard(counters->lock);
        ++counters->frames;
        counters->width = picture->width();
        counters->height = picture->height();
    };
    try {
        capturer.start(display.displayID(), display.pixelWidth(), display.pixelHeight(), fps);
    } catch (const std::exception& error) {
        log(std::string("FAIL capture: ") + error.what());
        return false;
    }
    pause(2);
    // Stopped before the lock is taken, because the frame callback needs the same lock to finish.
    capturer.stop();
    std::lock_guard guard(counters->lock);
    log("capture: " + std::to_string(counters->frames) + " frame(s) in 2 s at " + std::to_string(counters->width) + "x" +
        std::to_string(counters->height) + " (an idle display sends few frames)");
    // One frame is enough, since an idle display may send hardly more; its size must equal the
    // display's pixel size exactly.
    if (counters->frames > 0 && counters->width == display.pixelWidth() && counters->height == display.pixelHeight()) {
        log("PASS capture");
        return true;
    }
    log("FAIL capture: no frame, or wrong size");
    return false;
}

bool keyboardStage(platform::Dispatcher& dispatcher, std::uint32_t id) {
    struct Answers {
        std::optional<std::uint16_t> a, c, snowman;
        std::vector<ostrel::KeyLabel> labels;
    };
    // The queries run on MAIN and the answers come back by value. Without an X display or a
    // keyboard source they come back empty, which the check below turns into a failure.
    const auto answers = onMain(dispatcher, [id] {
        Answers found;
        const auto shown = platform::DisplayRegistry::describe(id);
        if (!shown || shown->xDisplay.empty()) return found;
        auto source = platform::X11KeyboardSource::open(shown->xDisplay, shown->authFile);
        if (!source) return found;
        found.a = KeyboardLayout::keyCode("a", *source);
        found.c = KeyboardLayout::keyCode("C", *source);
        // A character the layout is expected not to offer: finding a key for the snowman fails the
        // stage, which shows that the lookup can also answer no.
        found.snowman = KeyboardLayout::keyCode("\u2603", *source);
        found.labels = KeyboardLayout::labels(*source);
        return found;
    });
    bool labelOfA = false;
    // The label of the key found for "a" must read "a" plain and "A" shifted, which ties the two
    // independent lookups, keyCode and labels, together. If several labels had that key code, the
    // last would decide.
    for (const auto& label : answers.labels)
        if (answers.a && label.keyCode == *answers.a) labelOfA = label.plain == "a" && label.shifted == "A";
    if (answers.a && answers.c && *answers.a != *answers.c && !answers.snowman && answers.labels.size() == 48 &&
        labelOfA) {
        std::string row;
        // The check for 48 labels has already passed, so the first 13 exist.
        for (std::size_t i = 0; i < 13; ++i) row += (i ? " " : "") + answers.labels[i].plain;
        log("PASS keyboard layout (a = key " + std::to_string(*answers.a) + ", c = key " + std::to_string(*answers.c) +
            "; number row: " + row + ")");
        return true;
    }
    log("FAIL keyboard layout: a=" + optionalText(answers.a) + " c=" + optionalText(answers.c) +
        " snowman=" + optionalText(answers.snowman));
    return false;
}

bool pointerStage(platform::Dispatcher& dispatcher, DisplayAgent& display) {
    const auto id = display.currentDisplayID();
    const auto shown = id ? platform::DisplayRegistry::describe(*id) : std::nullopt;
    const auto bounds = id ? inputFrame(*id) : std::nullopt;
    // Not a missing permission: the display itself could not be found, or
    // offers nothing to post on.
    if (!shown || !bounds) {
        log("FAIL pointer injection: lookup by serial returned " + optionalText(id) + " for display " +
            std::to_string(display.displayID()));
        return false;
    }
    if (shown->xDisplay.empty()) {
        log("FAIL pointer injection: display " + std::to_string(*id) + " has no X server to post input on");
        return false;
    }
    const platform::Rect b = *bounds;
    // The reader is a separate sink that asks the X server where the pointer is, so the injector
    // is judged by its effect and not by its own account.
    auto reader = platform::XTestEventSink::open(shown->xDisplay, [](std::string_view) {}, shown->authFile);
    const auto where = [&]() -> platform::Point {
        // A position that cannot be read counts as (0, 0). That is far from the middle of any
        // display of usual size, so the comparison below fails.
        return reader ? reader->pointerLocation().value_or(platform::Point{}) : platform::Point{};
    };
    // Remembered so that the pointer can be put back after the probes; without a reading it stays
    // where they left it.
    const auto start = reader ? reader->pointerLocation() : std::nullopt;
    platform::SystemClock clock;
    // Made on MAIN, where it is also used and destroyed. Its frame callback looks the display up
    // anew on each call and refers to display, so the injector must not outlive this function.
    auto injector = onMain(dispatcher, [&] {
        return InputInjector::onXDisplay(
            shown->xDisplay, [&display] { return display.currentDisplayID() ? inputFrame(*display.currentDisplayID()) : std::nullopt; },
            dispatcher.main(), clock, shown->authFile);
    });
    if (!injector) {
        log("FAIL pointer injection: the display's X server " + shown->xDisplay + " takes no input");
        return false;
    }
    using ostrel::InputEvent;
    // Sends one packet on MAIN, gives the X server 0.15 s to move the pointer, then reads the
    // position. The sequence number is chosen by the caller so that a packet can be replayed. Each
    // probe starts from where the one before left the pointer, so their order matters.
    const auto probe = [&](std::uint32_t sequence, InputEvent event) {
        onMain(dispatcher, [&] {
            injector->handle(ostrel::InputPacket(sequence, std::move(event)));
            return 0;
        });
        pause(0.15);
        return where();
    };
    // On a 1920x1080 display the middle is (960, 540), the relative move should reach (1000, 520),
    // and the move by 4000 both ways should stop at the last pixel, (1919, 1079).
    const platform::Point middle{b.x + b.width / 2, b.y + b.height / 2};
    const platform::Point absolute =
        probe(1, InputEvent::Pointer{ostrel::PointerPhase::move, ostrel::PointerButton::left, 0.5f, 0.5f});
    const platform::Point relative = probe(2, InputEvent::PointerDelta{40, -20});
    const platform::Point clamped = probe(3, InputEvent::PointerDelta{4000, 4000});
    // Sequence 2 was already used, so this packet must have no effect. Had it been applied, the
    // pointer would have left the corner by 500 pixels each way, to (1419, 579) on a 1920x1080
    // display.
    const platform::Point replayed = probe(2, InputEvent::PointerDelta{-500, -500});
    // Absolute moves take fractions of the frame, so the start is converted back: x = 480 on a
    // width of 1920 becomes 0.25. The result is not checked.
    if (start)
        probe(4, InputEvent::Pointer{ostrel::PointerPhase::move, ostrel::PointerButton::left,
                                     static_cast<float>((start->x - b.x) / b.width), static_cast<float>((start->y - b.y) / b.height)});
    // Destroyed on MAIN, and before the clock and the reader of this function go away.
    onMain(dispatcher, [&] {
        injector.reset();
        return 0;
    });
    // Less than two pixels off on each axis is accepted, which leaves room for rounding between
    // fractions and whole pixels.
    const auto near = [](platform::Point found, platform::Point expected) {
        return std::abs(found.x - expected.x) < 2 && std::abs(found.y - expected.y) < 2;
    };
    const platform::Point corner{b.x + b.width - 1, b.y + b.height - 1};
    if (near(absolute, middle) && near(relative, {middle.x + 40, middle.y - 20}) && near(clamped, corner) &&
        near(replayed, corner)) {
        log("PASS pointer injection (absolute, relative, clamped to the display, replay ignored)");
        return true;
    }
    log("FAIL pointer injection: absolute=" + pointText(absolute) + " relative=" + pointText(relative) +
        " clamped=" + pointText(clamped) + " replayed=" + pointText(replayed) + " frame=(" + decimal(b.x) + ", " +
        decimal(b.y) + ", " + decimal(b.width) + ", " + decimal(b.height) + ")");
    return false;
}

// The fixed test offer of the pairing-code check; never used for pairing.
ostrel::PairingOffer testOffer() {
    ostrel::PairingOffer offer;
    offer.hostName = "Self-Test Mac";
    offer.address = "self-test.local";
    // Key and secret are one repeated byte at the lengths the offer type sets, so the content of
    // the code is the same on every run.
    offer.hostPublicKey = ostrel::Bytes(ostrel::PairingOffer::keyLength, 0x5A);
    offer.secret = ostrel::Bytes(ostrel::PairingOffer::secretLength, 0xA5);
    return offer;
}

}  // namespace

bool runSelfTestStages(platform::Dispatcher& dispatcher, DisplayAgent& display, int fps, bool canCapture,
                       bool accessibilityTrusted) {
    pause(0.5);
    const bool hiDPI = display.isHiDPI();
    log(std::string("2x (HiDPI) mode active: ") + (hiDPI ? "true" : "false"));
    // The answer starts from the 2x check: a display without that mode makes the whole result
    // false, although the line above carries neither PASS nor FAIL. From here on the flag only
    // ever goes from true to false.
    bool flag = hiDPI;
    if (!displayStage(display)) flag = false;

    const auto encoded = encoderStage(dispatcher, display.pixelWidth(), display.pixelHeight(), fps);
    if (!encoded) return false;
    if (!*encoded) flag = false;

    // A skipped stage leaves the flag as it is, so a run without screen access can still pass.
    if (!canCapture) log("SKIP capture: this process has no Screen Recording access");
    else if (!captureStage(display, fps)) flag = false;

    if (!keyboardStage(dispatcher, display.displayID())) flag = false;

    if (!accessibilityTrusted) {
        log("SKIP pointer injection: this process has no Accessibility access");
        // Returning here loses nothing, because the pointer stage is the last one.
        return flag;
    }
    if (!pointerStage(dispatcher, display)) flag = false;
    return flag;
}

bool runSelfTest(platform::Dispatcher& dispatcher, int pixelWidth, int pixelHeight, int fps, bool canCapture,
                 bool accessibilityTrusted) {
    auto display = DisplayAgent::make("Tessary Self-Test", pixelWidth, pixelHeight, fps, 2);
    if (!display) {
        log("FAIL virtual display: could not create " + std::to_string(pixelWidth) + "x" + std::to_string(pixelHeight) +
            " @ " + std::to_string(fps));
        // Without a display there is nothing to stop, and the pairing code is not tried either.
        return false;
    }
    // Kept for the end and not returned at once, so that the pairing check and the teardown take
    // place even after a failed stage.
    const bool stages = runSelfTestStages(dispatcher, *display, fps, canCapture, accessibilityTrusted);

    bool pairing = false;
    const auto link = testOffer().string();
    const auto code = link ? QRCode::make(*link) : std::nullopt;
    // A code exists only if the link does, so testing it first keeps a missing link and a failed
    // read, both empty, from comparing as equal.
    if (code && code->decodedBySystem() == link) {
        const auto& modules = code->modules();
        log("PASS pairing code (" + std::to_string(modules.size()) + "x" +
            std::to_string(modules.empty() ? 0 : modules.front().size()) + " modules)");
        pairing = true;
    } else {
        log("FAIL pairing code: the generated QR code did not read back correctly");
    }

    const auto began = std::chrono::steady_clock::now();
    // Read before the stop, for the message that names a display still online afterwards.
    const std::uint32_t id = display->displayID();
    const bool gone = display->stop();
    const std::string seconds = decimal(std::chrono::duration<double>(std::chrono::steady_clock::now() - began).count());
    if (gone) log("PASS teardown: display gone " + seconds + " s after stop");
    else log("FAIL teardown: display " + std::to_string(id) + " is still online " + seconds + " s after stop");
    // The teardown counts as much as the stages: a display that stays online fails the self-test
    // even when all else passed.
    return gone && pairing && stages;
}

}  // namespace vorlane
