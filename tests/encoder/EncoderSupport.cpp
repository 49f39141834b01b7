#include "tests/encoder/EncoderSupport.hpp"

#include <random>
#include <string>

namespace encoder_test {

vorlane::HEVCEncoder::OnEncoded Collector::callback() {
    return [this](const vorlane::HEVCEncoder::Frame& frame, bool isKeyframe, std::uint64_t captureTimeNanos) {
        {
            std::lock_guard guard(mutex_);
            outputs_.push_back({frame, isKeyframe, captureTimeNanos});
        }
        arrived_.notify_all();
    };
}

bool Collector::waitFor(std::size_t count, std::chrono::seconds limit) {
    std::unique_lock guard(mutex_);
    return arrived_.wait_for(guard, limit, [&] { return outputs_.size() >= count; });
}

std::vector<Output> Collector::outputs() const {
    std::lock_guard guard(mutex_);
    return outputs_;
}

std::size_t Collector::size() const {
    std::lock_guard guard(mutex_);
    return outputs_.size();
}

std::optional<std::vector<ostrel::Bytes>> splitLengthPrefixed(const ostrel::Bytes& data) {
    std::vector<ostrel::Bytes> units;
    std::size_t at = 0;
    while (at < data.size()) {
        if (data.size() - at < 4) return std::nullopt;
        const std::size_t length = (std::size_t{data[at]} << 24) | (std::size_t{data[at + 1]} << 16) |
                                   (std::size_t{data[at + 2]} << 8) | std::size_t{data[at + 3]};
        at += 4;
        if (length == 0 || length > data.size() - at) return std::nullopt;
        units.emplace_back(data.begin() + static_cast<std::ptrdiff_t>(at), data.begin() + static_cast<std::ptrdiff_t>(at + length));
        at += length;
    }
    return units;
}

int nalType(const ostrel::Bytes& unit) { return unit.empty() ? -1 : (unit[0] >> 1) & 0x3f; }

void appendAnnexB(ostrel::Bytes& stream, const vorlane::HEVCEncoder::Frame& frame) {
    static const ostrel::Bytes startCode{0, 0, 0, 1};
    for (const auto& set : frame.parameterSets) {
        stream.insert(stream.end(), startCode.begin(), startCode.end());
        stream.insert(stream.end(), set.begin(), set.end());
    }
    for (const auto& unit : splitLengthPrefixed(frame.nalData).value_or(std::vector<ostrel::Bytes>{})) {
        stream.insert(stream.end(), startCode.begin(), startCode.end());
        stream.insert(stream.end(), unit.begin(), unit.end());
    }
}

TempFolder::TempFolder() {
    std::random_device random;
    path_ = std::filesystem::temp_directory_path() / ("tessary-encoder-" + std::to_string(random()));
    std::filesystem::create_directories(path_);
}

TempFolder::~TempFolder() {
    std::error_code ignored;
    std::filesystem::remove_all(path_, ignored);
}

}  // namespace encoder_test
