#include "kestrow/protocols/engines/http1/capture_file.hpp"

#include "kestrow/utils/blocking.hpp"  // default_blocking_pool
#include "kestrow/utils/gen_uuid.hpp"

#include <boost/asio/associated_executor.hpp>
#include <boost/asio/async_result.hpp>
#include <boost/asio/execution/outstanding_work.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/prefer.hpp>
#include <boost/asio/thread_pool.hpp>
#include <boost/asio/use_awaitable.hpp>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fmt/format.h>

#include <cerrno>
#include <chrono>
#include <system_error>
#include <vector>

namespace kestrow::protocols::http1 {
namespace {

namespace asio = boost::asio;

std::string errno_text(int error) {
    return std::error_code(error, std::system_category()).message();
}

// Runs `work` on the process-wide blocking pool and resumes the calling coroutine on its own
// executor with the result. The calling context's work count is held until the result is back
// and released on that context's own thread, so the pool thread never touches the context after
// handing the result over (the context may be gone by then). Not itself a coroutine: the
// initiation runs inside the caller's frame.
template <class Work>
auto on_blocking_pool(Work work) {
    using R = std::invoke_result_t<Work&>;
    return asio::async_initiate<decltype(asio::use_awaitable), void(R)>(
        [](auto handler, Work job) {
            const auto pool = utils::default_blocking_pool();
            auto tracked = asio::prefer(asio::get_associated_executor(handler),
                                        asio::execution::outstanding_work.tracked);
            asio::post(*pool, [handler = std::move(handler), job = std::move(job),
                               tracked = std::move(tracked)]() mutable {
                R result = job();
                const auto target = asio::prefer(tracked, asio::execution::outstanding_work.untracked);
                asio::post(target,
                           [handler = std::move(handler), result = std::move(result),
                            held = std::move(tracked)]() mutable { std::move(handler)(std::move(result)); });
            });
        },
        asio::use_awaitable, std::move(work));
}

}  // namespace

struct CaptureFile::Descriptor {
    int fd = -1;
    explicit Descriptor(int f) : fd(f) {}
    Descriptor(const Descriptor&) = delete;
    Descriptor& operator=(const Descriptor&) = delete;
    ~Descriptor() {
        if (fd >= 0)
            ::close(fd);
    }
};

CaptureFile::CaptureFile(int fd, std::filesystem::path path)
    : fd_(std::make_shared<Descriptor>(fd)), path_(std::move(path)) {}

boost::asio::awaitable<std::expected<void, std::string>> CaptureFile::write(
    std::span<const std::uint8_t> bytes) {
    if (failed_ || !fd_)
        co_return std::unexpected(std::string("capture file is no longer written"));
    if (bytes.empty())
        co_return std::expected<void, std::string>{};
    // The pool thread gets its own copy of the piece and its own reference to the descriptor.
    auto work = [descriptor = fd_, piece = std::vector<std::uint8_t>(
                                       bytes.begin(), bytes.end())]() -> std::expected<void, std::string> {
        std::size_t done = 0;
        while (done < piece.size()) {
            const auto n = ::write(descriptor->fd, piece.data() + done, piece.size() - done);
            if (n < 0) {
                if (errno == EINTR)
                    continue;
                return std::unexpected(errno_text(errno));
            }
            done += static_cast<std::size_t>(n);
        }
        return {};
    };
    auto outcome = co_await on_blocking_pool(std::move(work));
    if (!outcome) {
        failed_ = true;
        co_return std::unexpected(std::move(outcome.error()));
    }
    co_return std::expected<void, std::string>{};
}

std::string body_file_name(std::int64_t seconds_since_epoch) {
    return fmt::format("{}_{}.body", utils::generate_uuid_v4(),
                       seconds_since_epoch < 0 ? 0 : seconds_since_epoch);
}

boost::asio::awaitable<utils::Result<BodyFile>> create_body_file(std::filesystem::path directory) {
    // Without a body directory there is nowhere safe to write: never fall back to the working directory.
    if (directory.empty())
        co_return std::unexpected(
            utils::HttpError::Internal("Failed to create body file: no body directory"));
    const auto now = std::chrono::system_clock::now().time_since_epoch();
    std::string name = body_file_name(std::chrono::duration_cast<std::chrono::seconds>(now).count());
    std::filesystem::path path = directory / name;

    // The descriptor travels in a holder that closes it unless it is taken over below.
    struct Opened {
        int fd = -1;
        int error = 0;
        Opened() = default;
        Opened(const Opened&) = delete;
        Opened& operator=(const Opened&) = delete;
        ~Opened() {
            if (fd >= 0)
                ::close(fd);
        }
    };
    auto work = [path]() -> std::shared_ptr<Opened> {
        auto opened = std::make_shared<Opened>();
        opened->fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW, 0600);
        if (opened->fd < 0) {
            opened->error = errno;
        } else if (::fchmod(opened->fd, 0600) != 0) {
            // An existing file of the same name keeps its old mode through O_CREAT; narrow it.
            opened->error = errno;
        }
        return opened;
    };
    const auto outcome = co_await on_blocking_pool(std::move(work));
    auto& opened = *outcome;
    if (opened.fd < 0 || opened.error != 0) {
        co_return std::unexpected(
            utils::HttpError::Internal("Failed to create body file: " + errno_text(opened.error)));
    }
    const int fd = opened.fd;
    opened.fd = -1;
    co_return BodyFile{std::move(name), CaptureFile(fd, std::move(path))};
}

}  // namespace kestrow::protocols::http1
