#pragma once

// Small helpers shared by this library's tests: temporary directories, files, environment
// overrides and running the openssl command-line tool against what the code produced.

#include <openssl/sha.h>
#include <stdlib.h>
#include <unistd.h>

#include <array>
#include <cstdio>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <optional>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "kestrow/test_support/command.hpp"
#include "kestrow/test_support/files.hpp"
#include "kestrow/test_support/temp_dir.hpp"

namespace kestrow::crypto::testing {

using kestrow::test_support::CommandOutput;
using kestrow::test_support::openssl_text;
using kestrow::test_support::read_file;
using kestrow::test_support::run_command;
using kestrow::test_support::ScopedEnv;
using kestrow::test_support::TempDir;
using kestrow::test_support::write_file;

// Seconds since the epoch of "<prefix>YYYY-MM-DD HH:MM:SSZ" in `text`.
inline long long parse_iso_date(const std::string& text, const std::string& prefix) {
    const auto at = text.find(prefix);
    if (at == std::string::npos)
        return -1;
    std::tm tm{};
    if (::strptime(text.c_str() + at + prefix.size(), "%Y-%m-%d %H:%M:%S", &tm) == nullptr)
        return -1;
    return static_cast<long long>(::timegm(&tm));
}

inline std::string strip_leading_zeros(std::string hex) {
    while (hex.size() > 1 && hex.front() == '0')
        hex.erase(hex.begin());
    return hex;
}

// The certificate's serial in upper-case hex without leading zeros.
inline std::string serial_of(const std::filesystem::path& cert_file) {
    auto out = run_command("openssl x509 -noout -serial -in " + cert_file.string()).output;
    const auto eq = out.find('=');
    out = out.substr(eq + 1);
    while (!out.empty() && (out.back() == '\n' || out.back() == '\r'))
        out.pop_back();
    return strip_leading_zeros(out);
}

// The serial the issuing rule gives for this certificate's key: SHA-256 of the raw P-256
// point, first 20 bytes, top bit cleared (computed independently through the openssl tool).
inline std::string expected_serial(const std::filesystem::path& cert_file) {
    const auto der_file = cert_file.string() + ".spki.der";
    run_command("openssl x509 -in " + cert_file.string() +
                " -pubkey -noout | openssl pkey -pubin -outform der -out " + der_file);
    const auto der = read_file(der_file);
    std::filesystem::remove(der_file);
    if (der.size() < 65)
        return {};
    const auto point = der.substr(der.size() - 65);
    std::array<unsigned char, SHA256_DIGEST_LENGTH> digest{};
    SHA256(reinterpret_cast<const unsigned char*>(point.data()), point.size(), digest.data());
    digest[0] &= 0x7F;
    std::string hex;
    for (std::size_t i = 0; i < 20; ++i) {
        static constexpr char kDigits[] = "0123456789ABCDEF";
        hex += kDigits[digest[i] >> 4];
        hex += kDigits[digest[i] & 0xF];
    }
    return strip_leading_zeros(hex);
}

}  // namespace kestrow::crypto::testing
