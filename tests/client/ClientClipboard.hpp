#pragma once

// The scripted client's half of clipboard sharing, on the library's link: it
// sends a text or files (a folder as a tree), each file a copy of its own in
// turn, fetches what the host offers, and writes what arrives into a folder.

#include "Ostrel/Clipboard/ClipboardLink.hpp"
#include "Ostrel/Messages/HostMessage.hpp"
#include "Ostrel/Wire/Packet.hpp"

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace tessary_client {

class ClientClipboard {
public:
    struct Options {
        std::optional<std::string> sendText;
        // Each a file or a folder, copied in turn, `every` seconds apart; each
        // copy replaces the one before.
        std::vector<std::filesystem::path> sendFiles;
        double every = 10;
        std::optional<std::filesystem::path> outFolder;
        bool any() const { return sendText || !sendFiles.empty() || outFolder; }
    };

    ClientClipboard(Options options, std::function<void(const ostrel::Packet&)> send,
                    std::function<std::uint16_t()> nextMessageID);

    // Once admitted: the announcement that starts the host's sharing, then
    // the text and the first file. False when the file cannot be read.
    bool start(double now);
    void receive(const ostrel::HostMessage& message);
    bool handle(const ostrel::Packet& packet, double now);
    // Resends, and the next file once its time has come; false when it
    // cannot be read.
    bool tick(double now);

private:
    void arrived(const ostrel::ClipboardOffer& offer, const ostrel::Bytes& data);
    // Copies the next file (with `text`, the first copy's); false when it cannot be read.
    bool copyNext(const std::optional<ostrel::ClipboardText>& text, double now);

    Options options_;
    ostrel::ClipboardLink link_;
    std::optional<ostrel::Bytes> payload_;
    int texts_ = 0;
    int payloads_ = 0;
    double now_ = 0;
    std::size_t nextFile_ = 0;
    double nextFileAt_ = 0;
};

}  // namespace tessary_client
