#pragma once

#include <cstdint>
#include <exception>
#include <stdexcept>
#include <string>

namespace vorlane {

// What the capture and encoding pipeline throws when a session's video path
// cannot be built.
class HostError : public std::runtime_error {
public:
    enum class Kind { encoder, displayNotFound, virtualDisplayFailed };

    static HostError encoder(std::int32_t status) { return HostError(Kind::encoder, status); }
    static HostError displayNotFound() { return HostError(Kind::displayNotFound, 0); }
    static HostError virtualDisplayFailed() { return HostError(Kind::virtualDisplayFailed, 0); }

    Kind kind() const { return kind_; }
    std::int32_t status() const { return status_; }
    std::string description() const { return what(); }

private:
    HostError(Kind kind, std::int32_t status) : std::runtime_error(describe(kind, status)), kind_(kind), status_(status) {}

    static std::string describe(Kind kind, std::int32_t status) {
        switch (kind) {
            case Kind::encoder: return "video encoder error " + std::to_string(status);
            case Kind::displayNotFound: return "the virtual display never appeared in ScreenCaptureKit";
            case Kind::virtualDisplayFailed: return "could not create the virtual display";
        }
        return {};
    }

    Kind kind_;
    std::int32_t status_;
};

// The text of a caught failure, for the log.
inline std::string describe(const std::exception_ptr& failure) {
    try {
        std::rethrow_exception(failure);
    } catch (const std::exception& error) {
        return error.what();
    } catch (...) {
        return "unknown error";
    }
}

}  // namespace vorlane
