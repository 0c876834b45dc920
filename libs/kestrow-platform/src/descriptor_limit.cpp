#include "kestrow/platform/descriptor_limit.hpp"

#include <sys/resource.h>

#include <cerrno>
#include <system_error>

namespace kestrow::platform {

std::expected<std::uint64_t, std::string> raise_descriptor_limit() {
    rlimit limit{};
    if (::getrlimit(RLIMIT_NOFILE, &limit) != 0)
        return std::unexpected(std::error_code(errno, std::system_category()).message());
    if (limit.rlim_cur != limit.rlim_max) {
        rlimit raised = limit;
        raised.rlim_cur = limit.rlim_max;
        if (::setrlimit(RLIMIT_NOFILE, &raised) != 0)
            return std::unexpected(std::error_code(errno, std::system_category()).message());
        limit = raised;
    }
    return static_cast<std::uint64_t>(limit.rlim_cur);
}

}  // namespace kestrow::platform
