#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

// OpenSSL's digest context, kept out of everyone else's includes.
struct evp_md_ctx_st;

namespace zorvimate {

/// SHA-256 (FIPS 180-4) and its lower-case hex text, computed by libcrypto.
/// Fingerprints keep the first 12 digits.
class SHA256 {
public:
    using Digest = std::array<std::uint8_t, 32>;
    /// The digest of the bytes (a string here is a byte sequence).
    [[nodiscard]] static Digest hash(std::string_view bytes);
    /// 64 lower-case hex digits of the digest of the text's UTF-8 bytes.
    [[nodiscard]] static std::string hex(std::string_view text);
    /// Lower-case hex of any bytes, two digits per byte.
    [[nodiscard]] static std::string hexOf(std::string_view bytes);
    [[nodiscard]] static std::string hexOf(const Digest& digest);

    // Incremental use, for large inputs. `finish` leaves the object ready
    // for a new message.
    SHA256();
    ~SHA256();
    SHA256(SHA256&&) noexcept;
    SHA256& operator=(SHA256&&) noexcept;
    void update(std::string_view bytes);
    [[nodiscard]] Digest finish();

private:
    struct ContextDeleter {
        void operator()(evp_md_ctx_st* context) const noexcept;
    };
    std::unique_ptr<evp_md_ctx_st, ContextDeleter> context_;
};

}  // namespace zorvimate
