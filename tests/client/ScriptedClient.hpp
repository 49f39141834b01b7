#pragma once

// A client made only from the protocol library's client halves: it pairs or
// connects as a paired device, asks for a stream, answers the host as a
// client would for a few seconds, and tells what it saw.

#include "tests/client/ClientClipboard.hpp"

#include "Platform/Dispatch/AsioDispatcher.hpp"
#include "Platform/Network/AsioNetwork.hpp"
#include "Platform/Codec/Crypto.hpp"
#include "Ostrel/Audio/OpusDecoder.hpp"
#include "Ostrel/Audio/OpusEncoder.hpp"
#include "Ostrel/Media/FrameAssembler.hpp"
#include "Ostrel/Messages/HostMessage.hpp"
#include "Ostrel/Media/LossMeter.hpp"
#include "Ostrel/Messages/HostMessage.hpp"
#include "Ostrel/Messages/MessageAssembler.hpp"
#include "Ostrel/Messages/HostMessage.hpp"
#include "Ostrel/Reach/OutsideEndpoint.hpp"
#include "Ostrel/Rendezvous/RendezvousPlace.hpp"
#include "Ostrel/Security/NoiseIK.hpp"
#include "Ostrel/Security/SecureReceiver.hpp"
#include "Ostrel/Security/SecureSender.hpp"
#include "Ostrel/Wire/Packet.hpp"
#include "tests/client/ClientMenus.hpp"
#include "tests/client/WavFile.hpp"

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <optional>
#include <random>
#include <string>
#include <vector>

namespace tessary_client {

struct Options {
    std::string host;
    std::uint16_t port = 0;
    std::filesystem::path keys;
    std::optional<std::string> link;
    std::string name = "Scripted client";
    std::uint16_t width = 1280;
    std::uint16_t height = 720;
    std::uint8_t fps = 60;
    std::uint8_t scale = 0;  // the screen's scale code; 0 says none
    double seconds = 3;
    std::optional<std::filesystem::path> videoOut;
    double dropPercent = 0;
    std::optional<std::string> type;
    std::optional<std::pair<float, float>> point;
    // Press and release the left button there (after `point`, when both).
    std::optional<std::pair<float, float>> click;
    // Input and menus wait until the app of `chooseApp` is in front (the host
    // tells the front app once its window is active), so that one run can
    // start an app and type into it.
    bool afterApp = false;
    double inputDelay = 0;  // seconds between acting and the input
    // Once admitted, tell the host the widths the top corners hide.
    std::optional<std::pair<double, double>> corners;
    std::uint8_t version = 2;
    std::uint8_t display = 0;
    // Once admitted, offer this as the client's outside endpoint; when the
    // host answers with its own, hand over to it from the same local port.
    std::optional<ostrel::OutsideEndpoint> offerDirect;
    // Clipboard sharing: a text or a file (or folder) to copy to the host,
    // and a folder for what the host offers.
    ClientClipboard::Options clipboard;
    // Ask to draw the pointer itself; each pointer shape received is printed
    // and, with a save folder, written there as "pointer-N.png".
    bool drawPointer = false;
    // Where received pictures are written.
    std::optional<std::filesystem::path> saveDir;
    // Once the first picture came, ask for the app list (with the installed apps when
    // `appsAll`) and the window list, and choose an app or a window; what
    // comes back is printed, icons and previews are written into `saveDir`.
    bool apps = false;
    bool appsAll = false;
    bool windows = false;
    std::optional<std::string> chooseApp;
    std::optional<std::uint32_t> chooseWindow;
    // Ask for the Mac's sound and write it here as a WAV file.
    std::optional<std::filesystem::path> audioOut;
    // Offer a microphone and, while the host asks for it, send this WAV file
    // (48 kHz) as its sound, over and over.
    std::optional<std::filesystem::path> microphone;
    // Meet the host through a rendezvous place (a folder, or a database's
    // connection text) instead of --host and --port: publish this device,
    // leave a meet request in the host's inbox and connect where the answer
    // says. The host is the one in --keys, or the only one online there.
    std::optional<std::filesystem::path> rendezvousFolder;
    std::optional<std::string> rendezvousDatabase;
    // The front app's menus, once the first picture came.
    ClientMenus::Asked menus;

    // "--help" was asked: print usage() and end with status 0.
    bool help = false;

    // Nothing, with the problem on standard error, for a bad command line.
    static std::optional<Options> parse(int argc, char** argv);
    // Every option, one a line.
    static std::string usage();
};

class ScriptedClient {
public:
    explicit ScriptedClient(Options options);
    // The exit status: 0 when admitted (and, when video was asked for, at
    // least one frame came), else 1.
    int run();

private:
    bool prepareKeys();
    void connectTo(const platform::Endpoint& target, std::uint16_t localPort);
    void meetThroughRendezvous();
    void askToBeMet(const ostrel::OutsideEndpoint& seen, std::uint16_t localPort);
    void lookForAnswer();
    void sendHandshake();
    void received(std::optional<platform::Bytes> content, std::error_code error);
    void admitted(const ostrel::Bytes& message2);
    void opened(const ostrel::Packet& packet);
    void video(const ostrel::VideoFragment& fragment);
    void message(const ostrel::MessageFragment& fragment);
    void take(const ostrel::FrameAssembler::Result& result);
    void writeAnnexB(const ostrel::AssembledFrame& frame);
    void askAgain();
    void sendReport();
    std::uint64_t nowNanos() const;
    void tick();
    void finish();
    void fail(const std::string& why);
    void send(const ostrel::Packet& packet);
    void sendInputs();
    // Input and menus: at the first picture, or once the chosen app is in front.
    void startActing();
    // The session is over before its time: a replaced session or a silent host.
    void ended(const std::string& why, bool failed);
    void listen();
    void sendDirectOffer();
    void startClipboard();
    void sendHostMessage(const ostrel::HostMessage& message, int times);
    void pointerShape(const ostrel::PointerShape& shape);
    void sendRequests();
    void sendListRequests();
    void printLists(const ostrel::HostMessage& message);
    void moveTo(const ostrel::OutsideEndpoint& endpoint);
    void handOver(const platform::Endpoint& target, std::uint16_t localPort);
    void audio(const ostrel::Packet::Audio& packet);
    void microphoneWanted(bool wanted);
    void sendMicrophonePacket();

    Options options_;
    platform::AsioDispatcher dispatcher_;
    platform::AsioNetwork network_;
    std::shared_ptr<platform::Connection> connection_;
    platform::crypto::X25519KeyPair key_;
    platform::crypto::Key32 hostKey_{};
    std::optional<ostrel::Bytes> pairingSecret_;
    std::unique_ptr<ostrel::NoiseIK::Initiator> initiator_;
    ostrel::Bytes message1_;
    std::unique_ptr<ostrel::SecureSender> sender_;
    std::unique_ptr<ostrel::SecureReceiver> receiver_;
    std::shared_ptr<platform::Timer> ticker_;
    double startedAt_ = 0;
    // When the first datagram went to the host, for the first picture's wait.
    std::optional<double> firstSentAt_;
    double admittedAt_ = -1;
    int exitStatus_ = 1;
    bool done_ = false;
    std::string failure_;

    std::mt19937 random_{std::random_device{}()};
    std::uint32_t inputSequence_ = 0;
    std::map<std::string, int> kinds_;
    int pongs_ = 0;
    std::int64_t datagrams_ = 0;
    std::int64_t badDatagrams_ = 0;
    std::int64_t frames_ = 0;
    std::int64_t keyframes_ = 0;
    std::int64_t bytes_ = 0;
    std::int64_t bytesSinceReport_ = 0;
    std::int64_t framesSinceReport_ = 0;
    std::int64_t keyframeRequests_ = 0;
    // Pictures shown more than freezeSeconds after the one before, other than
    // keyframes (which end a loss the client gave up on): how many, and the
    // longest. When the run began, for the times they are printed with.
    double runStartedAt_ = 0;
    std::optional<double> lastShownAt_;
    std::int64_t freezes_ = 0;
    double longestFreeze_ = 0;
    // Reports carry what happened since the one before.
    std::int64_t keyframeRequestsReported_ = 0;
    std::size_t skippedReported_ = 0;
    std::int64_t unreadableFrames_ = 0;
    double lastReportAt_ = 0;
    std::optional<double> roundTripMin_, roundTripMax_;  // milliseconds, since the last report
    double lastKeyframeAsk_ = -1e9;
    bool inputSent_ = false;
    std::optional<std::uint32_t> lowestSeenID_;  // of any fragment
    std::optional<std::uint32_t> lastFrameID_;
    ostrel::FrameAssembler assembler_;
    ostrel::LossMeter lossMeter_;
    ostrel::MessageAssembler messages_;
    std::map<std::string, int> hostMessages_;
    std::uint16_t nextMessageID_ = 1;
    bool movedDirect_ = false;
    int pointerShapes_ = 0;
    bool requestsSent_ = false;
    bool listsAwaitFrontApp_ = false;
    bool actingAwaitsFrontApp_ = false;
    // When the host was last heard from; nothing before its first datagram.
    std::optional<double> lastHeardAt_;
    bool listsSent_ = false;
    std::shared_ptr<platform::Timer> assemblyTicker_;
    std::unique_ptr<ClientClipboard> clipboard_;
    std::shared_ptr<platform::Timer> clipboardTicker_;
    bool hostKnown_ = false;
    std::shared_ptr<ostrel::RendezvousPlace> place_;
    // Every request left so far: the host may answer any of them.
    std::vector<ostrel::Uuid> asked_;
    ostrel::OutsideEndpoint seenAt_;
    std::uint16_t meetingPort_ = 0;
    double meetingStartedAt_ = 0;
    double lastAskedAt_ = 0;
    std::shared_ptr<platform::Timer> answerTicker_;
    std::ofstream videoOut_;
    ClientMenus menus_;

    WavWriter audioOut_;
    std::optional<ostrel::OpusDecoder> decoder_;
    std::int64_t audioPackets_ = 0;
    std::vector<float> microphoneSamples_;
    std::size_t microphoneAt_ = 0;
    std::optional<ostrel::OpusEncoder> encoder_;
    std::optional<bool> microphoneWanted_;
    std::uint32_t microphoneSequence_ = 0;
    std::int64_t microphonePacketsSent_ = 0;
    std::shared_ptr<platform::Timer> microphoneTimer_;
};

}  // namespace tessary_client
