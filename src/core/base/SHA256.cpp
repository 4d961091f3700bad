#include "core/base/SHA256.hpp"

#include <openssl/evp.h>

#include "core/base/Errors.hpp"

namespace zorvimate {

namespace {

// Fetched once: looking the algorithm up by name on every digest costs more
// than hashing a short event text.
const EVP_MD* sha256Algorithm() {
    static const EVP_MD* const algorithm = [] {
        const EVP_MD* found = EVP_MD_fetch(nullptr, "SHA256", nullptr);
        if (found == nullptr) throw ZorvimateError("The crypto library offers no SHA-256.");
        return found;
    }();
    return algorithm;
}

// libcrypto fails here only when it cannot allocate; a digest that silently
// came out wrong would mark every event as changed.
void check(int ok, const char* step) {
    if (ok != 1) throw ZorvimateError(std::string("SHA-256 failed to ") + step + ".");
}

}  // namespace

void SHA256::ContextDeleter::operator()(evp_md_ctx_st* context) const noexcept { EVP_MD_CTX_free(context); }

SHA256::SHA256() : context_(EVP_MD_CTX_new()) {
    if (!context_) throw ZorvimateError("SHA-256 could not allocate its context.");
    check(EVP_DigestInit_ex(context_.get(), sha256Algorithm(), nullptr), "start");
}

SHA256::~SHA256() = default;
SHA256::SHA256(SHA256&&) noexcept = default;
SHA256& SHA256::operator=(SHA256&&) noexcept = default;

void SHA256::update(std::string_view bytes) {
    check(EVP_DigestUpdate(context_.get(), bytes.data(), bytes.size()), "read its input");
}

SHA256::Digest SHA256::finish() {
    Digest digest{};
    unsigned int length = 0;
    check(EVP_DigestFinal_ex(context_.get(), digest.data(), &length), "finish");
    // Restarting with the algorithm already set skips looking it up again,
    // which costs about a tenth of hashing a short event text.
    check(EVP_DigestInit_ex2(context_.get(), nullptr, nullptr), "start");
    return digest;
}

SHA256::Digest SHA256::hash(std::string_view bytes) {
    Digest digest{};
    unsigned int length = 0;
    check(EVP_Digest(bytes.data(), bytes.size(), digest.data(), &length, sha256Algorithm(), nullptr), "hash");
    return digest;
}

std::string SHA256::hex(std::string_view text) { return hexOf(hash(text)); }

std::string SHA256::hexOf(std::string_view bytes) {
    static constexpr char digits[] = "0123456789abcdef";
    std::string text(bytes.size() * 2, '\0');
    for (std::size_t i = 0; i < bytes.size(); ++i) {
        const auto byte = static_cast<std::uint8_t>(bytes[i]);
        text[2 * i] = digits[byte >> 4];
        text[2 * i + 1] = digits[byte & 0x0F];
    }
    return text;
}

std::string SHA256::hexOf(const Digest& digest) {
    return hexOf(std::string_view(reinterpret_cast<const char*>(digest.data()), digest.size()));
}

}  // namespace zorvimate
