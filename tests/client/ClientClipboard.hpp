#pragma once

// The scripted client's half of clipboard sharing, on the library's link: it
// sends a text or a file (a folder as a tree), fetches what the host offers,
// and writes what arrives into a folder.

#include "Ostrel/Clipboard/ClipboardLink.hpp"
#include "Ostrel/Messages/HostMessage.hpp"
#include "Ostrel/Wire/Packet.hpp"

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>

namespace tessary_client {

class ClientClipboard {
public:
    struct Options {
        std::optional<std::string> sendText;
        std::optional<std::filesystem::path> sendFile;  // a file or a folder
        std::optional<std::filesystem::path> outFolder;
        bool any() const { return sendText || sendFile || outFolder; }
    };

    ClientClipboard(Options options, std::function<void(const ostrel::Packet&)> send,
                    std::function<std::uint16_t()> nextMessageID);

    // Once admitted: the announcement that starts the host's sharing, then
    // what the options send. False when the file cannot be read.
    bool start(double now);
    void receive(const ostrel::HostMessage& message);
    bool handle(const ostrel::Packet& packet, double now);
    void tick(double now);

private:
    void arrived(const ostrel::ClipboardOffer& offer, const ostrel::Bytes& data);

    Options options_;
    ostrel::ClipboardLink link_;
    std::optional<ostrel::Bytes> payload_;
    int texts_ = 0;
    int payloads_ = 0;
    double now_ = 0;
};

}  // namespace tessary_client
