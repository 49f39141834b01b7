#pragma once

#include <exception>

namespace ostrel {

// The one error a handshake step throws; the caller drops the handshake.
class NoiseError : public std::exception {
public:
    enum class Code {
        malformedMessage,      // a message below its minimum length
        authenticationFailed,  // a tag did not verify
        invalidKey,            // a received public key cannot be used in an agreement
        outOfOrder,            // a call in the wrong order, or on a handshake that already failed
    };

    explicit NoiseError(Code code) noexcept : code_(code) {}

    Code code() const noexcept { return code_; }
    const char* what() const noexcept override;

private:
    Code code_;
};

}  // namespace ostrel
