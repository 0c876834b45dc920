#pragma once

#include <fcntl.h>
#include <sys/resource.h>
#include <unistd.h>

#include <vector>

namespace kestrow::host::testing {

// While it lives, the process has no descriptor left: the soft limit is lowered a little above the
// highest descriptor open now and every number below it is taken. The limit and the descriptors are
// given back at the end.
class UsedUpDescriptors {
  public:
    UsedUpDescriptors() {
        ::getrlimit(RLIMIT_NOFILE, &saved_);
        int highest = 0;
        for (int fd = 0; fd < 4096; ++fd) {
            if (::fcntl(fd, F_GETFD) != -1)
                highest = fd;
        }
        rlimit lowered = saved_;
        lowered.rlim_cur = static_cast<rlim_t>(highest) + 16;
        ::setrlimit(RLIMIT_NOFILE, &lowered);
        for (;;) {
            const int fd = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
            if (fd < 0)
                break;
            taken_.push_back(fd);
        }
    }
    ~UsedUpDescriptors() { give_back(); }
    UsedUpDescriptors(const UsedUpDescriptors&) = delete;
    UsedUpDescriptors& operator=(const UsedUpDescriptors&) = delete;

    void give_back() {
        for (const int fd : taken_)
            ::close(fd);
        taken_.clear();
        ::setrlimit(RLIMIT_NOFILE, &saved_);
    }

  private:
    rlimit saved_{};
    std::vector<int> taken_;
};

}  // namespace kestrow::host::testing
