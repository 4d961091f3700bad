#pragma once

#include <string>
#include <string_view>

namespace zorvimate {

/// The proof key of one sign-in (RFC 7636, S256) and its state value. A
/// sign-in draws one verifier and one state and uses each once.
class PKCE {
public:
    /// The 66 unreserved characters the verifier is drawn from.
    static constexpr std::string_view alphabet =
        "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-._~";

    /// 64 characters of the alphabet from 64 secure random bytes (byte modulo 66).
    [[nodiscard]] static std::string verifier();
    /// Base64url without padding of the verifier's SHA-256: 43 characters.
    [[nodiscard]] static std::string challenge(std::string_view verifier);
    /// 24 secure random bytes in Base64url without padding: 32 characters.
    [[nodiscard]] static std::string state();
};

}  // namespace zorvimate
