#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <string_view>

namespace zorvimate {

/// SHA-256 (FIPS 180-4) and its lower-case hex text. Fingerprints keep the first 12 digits.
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

    // Incremental use, for large inputs.
    SHA256();
    void update(std::string_view bytes);
    [[nodiscard]] Digest finish();

private:
    void compress(const std::uint8_t* block);
    std::array<std::uint32_t, 8> state_;
    std::array<std::uint8_t, 64> buffer_{};
    std::size_t buffered_ = 0;
    std::uint64_t length_ = 0;
};

}  // namespace zorvimate
