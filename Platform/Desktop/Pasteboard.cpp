#include "Platform/Desktop/Pasteboard.hpp"

#include <algorithm>
#include <map>
#include <mutex>

namespace platform {

std::optional<std::string> Pasteboard::string() {
    auto bytes = data(pasteboard_type::text);
    if (!bytes) return std::nullopt;
    return std::string(bytes->begin(), bytes->end());
}

std::optional<std::vector<std::filesystem::path>> Pasteboard::fileURLs() {
    const auto list = types();
    if (!list) return std::nullopt;
    for (const char* type : {pasteboard_type::fileURLs, pasteboard_type::copiedFiles}) {
        if (std::find(list->begin(), list->end(), type) == list->end()) continue;
        const auto bytes = data(type);
        if (!bytes) continue;
        if (auto files = parseFileURIList(std::string_view(reinterpret_cast<const char*>(bytes->data()), bytes->size())))
            return files;
    }
    return std::nullopt;
}

bool Pasteboard::writeFileURLs(const std::vector<std::filesystem::path>& files) {
    const std::string list = fileURIList(files);
    // The desktop's form: "copy", then one URI a line.
    std::string copied = "copy\n" + list;
    copied.erase(std::remove(copied.begin(), copied.end(), '\r'), copied.end());
    if (copied.ends_with('\n')) copied.pop_back();
    return writeItem({{pasteboard_type::fileURLs, Bytes(list.begin(), list.end())},
                      {pasteboard_type::copiedFiles, Bytes(copied.begin(), copied.end())}});
}

namespace {

bool unreserved(unsigned char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '.' ||
           c == '_' || c == '~' || c == '/';
}

int hexValue(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

std::optional<std::filesystem::path> filePathOfURI(std::string_view uri) {
    constexpr std::string_view scheme = "file://";
    if (!uri.starts_with(scheme)) return std::nullopt;
    uri.remove_prefix(scheme.size());
    // "file://host/path": only the local host (empty or "localhost").
    const auto slash = uri.find('/');
    if (slash == std::string_view::npos) return std::nullopt;
    const auto host = uri.substr(0, slash);
    if (!host.empty() && host != "localhost") return std::nullopt;
    uri.remove_prefix(slash);
    std::string path;
    for (std::size_t i = 0; i < uri.size(); ++i) {
        if (uri[i] == '%') {
            if (i + 2 >= uri.size()) return std::nullopt;
            const int high = hexValue(uri[i + 1]), low = hexValue(uri[i + 2]);
            if (high < 0 || low < 0) return std::nullopt;
            const char decoded = static_cast<char>(high * 16 + low);
            if (decoded == 0) return std::nullopt;
            path.push_back(decoded);
            i += 2;
        } else {
            path.push_back(uri[i]);
        }
    }
    return std::filesystem::path(path);
}

}  // namespace

std::string fileURIList(const std::vector<std::filesystem::path>& files) {
    static const char* digits = "0123456789ABCDEF";
    std::string out;
    for (const auto& file : files) {
        out += "file://";
        for (unsigned char c : file.string()) {
            if (unreserved(c)) {
                out.push_back(static_cast<char>(c));
            } else {
                out.push_back('%');
                out.push_back(digits[c >> 4]);
                out.push_back(digits[c & 15]);
            }
        }
        out += "\r\n";
    }
    return out;
}

std::optional<std::vector<std::filesystem::path>> parseFileURIList(std::string_view text) {
    std::vector<std::filesystem::path> files;
    std::size_t start = 0;
    while (start <= text.size()) {
        auto end = text.find('\n', start);
        if (end == std::string_view::npos) end = text.size();
        auto line = text.substr(start, end - start);
        if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
        start = end + 1;
        if (line.empty() || line.front() == '#' || line == "copy" || line == "cut") continue;
        if (auto path = filePathOfURI(line)) files.push_back(std::move(*path));
    }
    if (files.empty()) return std::nullopt;
    return files;
}

namespace pasteboard_targets {

namespace {
bool servesAsText(std::string_view name) {
    return std::find(std::begin(servedText), std::end(servedText), name) != std::end(servedText);
}
}  // namespace

bool isText(std::string_view name) { return name == "STRING" || servesAsText(name); }

std::vector<Read> plan(std::optional<std::vector<std::string>>& listed, std::initializer_list<const char*> textReads) {
    auto has = [&](const std::string& name) {
        return listed && std::find(listed->begin(), listed->end(), name) != listed->end();
    };
    std::vector<Read> reads;
    std::vector<std::string> text;
    for (const char* target : textReads)
        if (!listed || has(target)) text.emplace_back(target);
    if (listed) {
        const bool hasText = std::any_of(listed->begin(), listed->end(), [](const std::string& t) { return isText(t); });
        if (hasText && !has(pasteboard_type::text)) listed->emplace_back(pasteboard_type::text);
    }
    if (!text.empty()) reads.push_back({pasteboard_type::text, std::move(text)});
    for (const char* type : {pasteboard_type::fileURLs, pasteboard_type::copiedFiles, pasteboard_type::png,
                             pasteboard_type::richText, pasteboard_type::html}) {
        if (has(type)) reads.push_back({type, {type}});
    }
    if (has(pasteboard_type::tiff) && !has(pasteboard_type::png))
        reads.push_back({pasteboard_type::tiff, {pasteboard_type::tiff}});
    return reads;
}

std::vector<std::string> typesOf(const std::vector<Item>& items) {
    std::vector<std::string> all;
    for (const auto& item : items)
        for (const auto& representation : item)
            if (std::find(all.begin(), all.end(), representation.type) == all.end()) all.push_back(representation.type);
    return all;
}

std::optional<Bytes> dataOf(const std::vector<Item>& items, std::string_view type) {
    for (const auto& item : items)
        for (const auto& representation : item)
            if (representation.type == type) return representation.data;
    return std::nullopt;
}

std::vector<std::string> served(const std::vector<Item>& items) {
    std::vector<std::string> targets;
    auto add = [&](const std::string& target) {
        if (std::find(targets.begin(), targets.end(), target) == targets.end()) targets.push_back(target);
    };
    for (const auto& item : items)
        for (const auto& representation : item) {
            if (representation.type == pasteboard_type::text) {
                for (const char* name : servedText) add(name);
            } else {
                add(representation.type);
            }
        }
    return targets;
}

std::optional<Bytes> lookUp(const std::vector<Item>& items, std::string_view target) {
    const bool isTextTarget = servesAsText(target);
    for (const auto& item : items)
        for (const auto& representation : item)
            if ((isTextTarget && representation.type == pasteboard_type::text) || representation.type == target)
                return representation.data;
    return std::nullopt;
}

Bytes latin1ToUtf8(ByteView latin1) {
    Bytes utf8;
    for (std::uint8_t c : latin1) {
        if (c < 0x80) {
            utf8.push_back(c);
        } else {
            utf8.push_back(static_cast<std::uint8_t>(0xC0 | (c >> 6)));
            utf8.push_back(static_cast<std::uint8_t>(0x80 | (c & 0x3F)));
        }
    }
    return utf8;
}

}  // namespace pasteboard_targets

std::optional<std::vector<std::string>> PasteboardContents::types() {
    {
        std::lock_guard guard(servedLock_);
        if (owned_) return pasteboard_targets::typesOf(items_);
    }
    std::lock_guard guard(copyLock_);
    return copy_.types;
}

std::optional<Bytes> PasteboardContents::data(const std::string& type) {
    {
        std::lock_guard guard(servedLock_);
        if (owned_) return pasteboard_targets::dataOf(items_, type);
    }
    std::lock_guard guard(copyLock_);
    const auto found = copy_.data.find(type);
    if (found == copy_.data.end()) return std::nullopt;
    return found->second;
}

void PasteboardContents::clear() {
    {
        std::lock_guard guard(servedLock_);
        owned_ = true;
        items_.clear();
        ++version_;
    }
    {
        // Until another app copies again there is nothing of theirs.
        std::lock_guard guard(copyLock_);
        copy_ = Copy{std::vector<std::string>{}, {}};
    }
    ++count_;
}

bool PasteboardContents::add(Item item) {
    std::lock_guard guard(servedLock_);
    if (!owned_) return false;
    items_.push_back(std::move(item));
    ++version_;
    return true;
}

PasteboardContents::Ours PasteboardContents::ours() {
    std::lock_guard guard(servedLock_);
    return Ours{owned_, owned_ ? pasteboard_targets::served(items_) : std::vector<std::string>{}, version_};
}

std::optional<Bytes> PasteboardContents::lookUp(std::string_view target) {
    std::lock_guard guard(servedLock_);
    if (!owned_) return std::nullopt;
    return pasteboard_targets::lookUp(items_, target);
}

bool PasteboardContents::lose(std::optional<std::uint64_t> version) {
    std::lock_guard guard(servedLock_);
    if (version && *version != version_) return false;
    owned_ = false;
    items_.clear();
    return true;
}

void PasteboardContents::read(Copy copy, bool isNew) {
    {
        std::lock_guard guard(copyLock_);
        copy_ = std::move(copy);
    }
    if (isNew) ++count_;
}

namespace {
std::mutex boardsLock;
}

std::shared_ptr<MemoryPasteboard> MemoryPasteboard::named(const std::string& name) {
    static std::map<std::string, std::weak_ptr<MemoryPasteboard>> boards;
    std::lock_guard guard(boardsLock);
    auto& slot = boards[name];
    if (auto board = slot.lock()) return board;
    auto board = std::make_shared<MemoryPasteboard>();
    slot = board;
    return board;
}

std::int64_t MemoryPasteboard::changeCount() { return count_; }

std::optional<std::vector<std::string>> MemoryPasteboard::types() {
    if (noTypeList_) return std::nullopt;
    return pasteboard_targets::typesOf(items_);
}

std::optional<Bytes> MemoryPasteboard::data(const std::string& type) {
    if (std::find(unreadable_.begin(), unreadable_.end(), type) != unreadable_.end()) return std::nullopt;
    return pasteboard_targets::dataOf(items_, type);
}

void MemoryPasteboard::clearContents() {
    items_.clear();
    ++count_;
}

bool MemoryPasteboard::writeItem(std::vector<PasteboardRepresentation> item) {
    items_.push_back(std::move(item));
    return true;
}

void MemoryPasteboard::setGivesNoTypeList(bool value) { noTypeList_ = value; }
void MemoryPasteboard::setUnreadable(const std::string& type) { unreadable_.push_back(type); }

}  // namespace platform
