#pragma once

#include <unistd.h>

#include <utility>

namespace kestrow::utils {

// Owns a POSIX file descriptor; closing it also drops any flock held through it.
class UniqueFd {
  public:
    UniqueFd() = default;
    explicit UniqueFd(int fd) : fd_(fd) {}
    UniqueFd(UniqueFd&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}
    UniqueFd& operator=(UniqueFd&& other) noexcept {
        if (this != &other) {
            reset();
            fd_ = std::exchange(other.fd_, -1);
        }
        return *this;
    }
    UniqueFd(const UniqueFd&) = delete;
    UniqueFd& operator=(const UniqueFd&) = delete;
    ~UniqueFd() { reset(); }

    int get() const { return fd_; }
    bool valid() const { return fd_ >= 0; }
    // Gives the descriptor up without closing it.
    int release() { return std::exchange(fd_, -1); }
    void reset() {
        if (fd_ >= 0)
            ::close(fd_);
        fd_ = -1;
    }
    // Closes now and reports the result of close (a failed close can mean lost data); 0 when nothing
    // was open.
    int close() {
        if (fd_ < 0)
            return 0;
        return ::close(std::exchange(fd_, -1));
    }

  private:
    int fd_{-1};
};

}  // namespace kestrow::utils
