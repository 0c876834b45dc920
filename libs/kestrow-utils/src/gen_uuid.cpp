#include "kestrow/utils/gen_uuid.hpp"

#include <openssl/rand.h>

#include <algorithm>
#include <array>
#include <cctype>
#include <cstdint>
#include <random>
#include <span>
#include <stdexcept>

namespace kestrow::utils {
namespace {

// Random bytes are drawn from the generator a block at a time per thread: a draw per identifier
// took the generator's locks and its fork check (a system call) for every session. The process never
// forks without exec, so a child never hands out the parent's buffered bytes.
class RandomBlock {
  public:
    void take(std::span<std::uint8_t> out) {
        if (used_ + out.size() > block_.size()) {
            refill();
        }
        std::copy_n(block_.begin() + static_cast<std::ptrdiff_t>(used_), out.size(), out.begin());
        used_ += out.size();
    }

  private:
    static constexpr std::size_t kBlockBytes = 512;

    void refill() {
        if (RAND_bytes(block_.data(), static_cast<int>(block_.size())) != 1) {
            // The OpenSSL generator failing is exceptional; fall back to the OS source.
            std::random_device device;
            for (auto& b : block_)
                b = static_cast<std::uint8_t>(device());
        }
        used_ = 0;
    }

    std::array<std::uint8_t, kBlockBytes> block_{};
    std::size_t used_{kBlockBytes};
};

std::array<std::uint8_t, 16> random_uuid_bytes() {
    thread_local RandomBlock randomness;
    std::array<std::uint8_t, 16> bytes{};
    randomness.take(bytes);
    bytes[6] = static_cast<std::uint8_t>((bytes[6] & 0x0F) | 0x40);  // version 4
    bytes[8] = static_cast<std::uint8_t>((bytes[8] & 0x3F) | 0x80);  // RFC 4122 variant
    return bytes;
}

std::string hex_digits(const std::array<std::uint8_t, 16>& bytes, bool upper, bool hyphens) {
    const char* digits = upper ? "0123456789ABCDEF" : "0123456789abcdef";
    std::string out;
    out.reserve(36);
    for (std::size_t i = 0; i < bytes.size(); ++i) {
        if (hyphens && (i == 4 || i == 6 || i == 8 || i == 10))
            out.push_back('-');
        out.push_back(digits[bytes[i] >> 4]);
        out.push_back(digits[bytes[i] & 0x0F]);
    }
    return out;
}

}  // namespace

std::string generate_uuid_v4() {
    return hex_digits(random_uuid_bytes(), false, true);
}

std::string generate_session_id() {
    return "SES" + hex_digits(random_uuid_bytes(), true, false);
}

std::string generate_connection_id() {
    return "CON" + hex_digits(random_uuid_bytes(), true, false);
}

}  // namespace kestrow::utils
