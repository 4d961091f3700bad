#include "core/accounts/PKCE.hpp"

#include "core/base/Base64.hpp"
#include "core/base/SHA256.hpp"
#include "core/base/Uuid.hpp"

namespace zorvimate {

std::string PKCE::verifier() {
    const std::string bytes = secureRandomBytes(64);
    std::string text;
    text.reserve(bytes.size());
    // The slight lean towards the first characters (256 is not a multiple of
    // 66) costs a fraction of a bit of the verifier's 380-odd; the server
    // only compares it.
    for (const char byte : bytes) text.push_back(alphabet[static_cast<unsigned char>(byte) % alphabet.size()]);
    return text;
}

std::string PKCE::challenge(std::string_view verifier) {
    const SHA256::Digest digest = SHA256::hash(verifier);
    return Base64::urlEncode(std::string_view(reinterpret_cast<const char*>(digest.data()), digest.size()));
}

std::string PKCE::state() { return Base64::urlEncode(secureRandomBytes(24)); }

}  // namespace zorvimate
