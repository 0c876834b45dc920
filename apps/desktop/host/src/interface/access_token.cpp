#include "interface/access_token.hpp"

#include <openssl/crypto.h>
#include <openssl/rand.h>

#include <array>
#include <stdexcept>

namespace kestrow::host::interface {

AccessToken AccessToken::generate() {
    std::array<unsigned char, 32> bits{};
    if (RAND_bytes(bits.data(), static_cast<int>(bits.size())) != 1) {
        throw std::runtime_error("the system's entropy source gave no random bytes");
    }
    constexpr char kHexDigits[] = "0123456789abcdef";
    std::string text;
    text.reserve(bits.size() * 2);
    for (const unsigned char byte : bits) {
        text += kHexDigits[byte >> 4];
        text += kHexDigits[byte & 0x0f];
    }
    return AccessToken(std::move(text));
}

bool AccessToken::matches(std::string_view candidate) const {
    // The length is public (always 64); only the content is compared in constant time.
    if (candidate.size() != text_.size() || text_.empty()) {
        return false;
    }
    return CRYPTO_memcmp(candidate.data(), text_.data(), text_.size()) == 0;
}

}  // namespace kestrow::host::interface
