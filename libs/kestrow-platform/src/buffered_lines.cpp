#include "buffered_lines.hpp"

#include <unistd.h>

#include <cerrno>

namespace kestrow::platform {

void BufferedLines::write_to(int fd) {
    std::size_t done = 0;
    while (fd >= 0 && done < pending_.size()) {
        const ssize_t n = ::write(fd, pending_.data() + done, pending_.size() - done);
        if (n < 0) {
            if (errno == EINTR)
                continue;
            break;
        }
        done += static_cast<std::size_t>(n);
    }
    pending_.clear();
    // A burst must not leave a large buffer behind for the rest of the run.
    if (pending_.capacity() > 4 * kWriteAt)
        pending_.shrink_to_fit();
}

}  // namespace kestrow::platform
