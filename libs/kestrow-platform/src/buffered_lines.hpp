#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace kestrow::platform {

// Log lines gathered in memory and handed to a descriptor in one write. At the default level the
// proxy logs a few dozen lines per request; writing each with its own system call under the
// sink's lock made logging one of the largest costs of a request.
class BufferedLines {
  public:
    // Gathered bytes at which the owner should write them out without waiting for a flush.
    static constexpr std::size_t kWriteAt = 32 * 1024;

    void append(std::string_view line) { pending_.append(line); }
    bool due() const noexcept { return pending_.size() >= kWriteAt; }
    bool empty() const noexcept { return pending_.empty(); }

    // Writes everything gathered to `fd` and forgets it. A failing descriptor (a full disk, a closed
    // console) loses the lines: logging must never take the program down.
    void write_to(int fd);

  private:
    std::string pending_;
};

}  // namespace kestrow::platform
