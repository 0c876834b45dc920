#pragma once

#include <cstdint>
#include <expected>
#include <string>
#include <string_view>

namespace kestrow::core {

// The content of the instance lock file: which process serves the proxy, on which port, since when.
struct LockInfo {
    std::uint32_t pid{0};
    std::uint16_t port{0};
    // Wall-clock seconds since the Unix epoch when the file was written; for information only.
    std::uint64_t timestamp{0};
    // Kind of process; the desktop application writes "gui".
    std::string process_type;

    // The file text: "{", one line per field in the order pid, port, timestamp, process_type (two
    // spaces of indent, a comma after all but the last), "}" with no line feed after it. Fails only
    // when the process type is not valid UTF-8.
    std::expected<std::string, std::string> to_file_text() const;

    // Reads a JSON object holding the four keys in any order (others ignored, none repeated) or an
    // array of the four values in field order. The error is the reader's text.
    static std::expected<LockInfo, std::string> parse(std::string_view text);

    friend bool operator==(const LockInfo&, const LockInfo&) = default;
};

}  // namespace kestrow::core
