#include "kestrow/protocols/engines/http1/capture_file.hpp"

#include "kestrow/utils/blocking.hpp"  // default_blocking_pool
#include "kestrow/utils/gen_uuid.hpp"
#include "kestrow/utils/unique_fd.hpp"

#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/strand.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/thread_pool.hpp>
#include <boost/asio/use_awaitable.hpp>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fmt/format.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <optional>
#include <system_error>
#include <utility>
#include <vector>

namespace kestrow::protocols::http1 {
namespace {

namespace asio = boost::asio;

// Unwritten bytes a capture may queue before its writer waits for the disk to catch up.
constexpr std::uint64_t max_queued_bytes = 4 * 1024 * 1024;
// Bytes gathered before they are handed to the pool as one part.
constexpr std::size_t gather_bytes = 64 * 1024;

std::string errno_text(int error) {
    return std::error_code(error, std::system_category()).message();
}

// Resumes the calling coroutine once every job queued on `jobs` so far has run. The caller's context
// counts the wait as work (its run() must not return meanwhile), and that count is given back on the
// caller's own thread: let go of on a pool thread, it could reach a context that had just finished
// and been destroyed.
template <class Jobs>
asio::awaitable<void> pass_behind(Jobs& jobs) {
    const auto caller = co_await asio::this_coro::executor;
    // A named callable: as a temporary inside the awaited call, g++ 12 kept the lambda in the
    // coroutine frame without ever copying `caller` into it, yet destroyed that copy, letting go
    // of the caller's executor once more than it was taken.
    auto start = [&jobs, caller](auto handler) {
        auto work = asio::make_work_guard(caller);
        asio::post(jobs, [caller, handler = std::move(handler), work = std::move(work)]() mutable {
            asio::post(caller, [handler = std::move(handler), work = std::move(work)]() mutable {
                std::move(handler)();
            });
        });
    };
    co_await asio::async_initiate<decltype(asio::use_awaitable), void()>(std::move(start),
                                                                         asio::use_awaitable);
}

}  // namespace

// Everything here except the atomics is touched only by the jobs, which the strand runs one at a
// time and in the order they were queued.
struct CaptureFile::Shared {
    explicit Shared(asio::thread_pool& pool) : jobs(asio::make_strand(pool.get_executor())) {}

    asio::strand<asio::thread_pool::executor_type> jobs;
    utils::UniqueFd fd;
    std::filesystem::path create_at;  // set until the first job has created the file
    std::string error;                // written before `failed` is set, read only after `failed` is seen
    std::atomic<bool> failed{false};
    std::atomic<bool> open_failed{false};
    std::atomic<std::uint64_t> queued_bytes{0};

    void fail(std::string text) {
        error = std::move(text);
        failed.store(true, std::memory_order_release);
    }

    std::expected<void, std::string> outcome() const {
        if (failed.load(std::memory_order_acquire))
            return std::unexpected(error);
        return {};
    }

    void open(const std::filesystem::path& path) {
        fd = utils::UniqueFd(
            ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW, 0600));
        // An existing file of the same name keeps its old mode through O_CREAT; narrow it.
        if (!fd.valid() || ::fchmod(fd.get(), 0600) != 0) {
            const int error_code = errno;
            fd.reset();
            open_failed.store(true, std::memory_order_release);
            fail("Failed to create body file: " + errno_text(error_code));
        }
    }

    void append(const std::vector<std::uint8_t>& piece) {
        if (!create_at.empty())
            open(std::exchange(create_at, {}));
        if (failed.load(std::memory_order_relaxed))
            return;
        std::size_t done = 0;
        while (done < piece.size()) {
            const auto n = ::write(fd.get(), piece.data() + done, piece.size() - done);
            if (n < 0) {
                if (errno == EINTR)
                    continue;
                fail(errno_text(errno));
                return;
            }
            done += static_cast<std::size_t>(n);
        }
    }
};

CaptureFile::CaptureFile(int fd, std::filesystem::path path)
    : pool_(utils::default_blocking_pool()),
      shared_(std::make_shared<Shared>(*pool_)),
      path_(std::move(path)),
      handed_over_(true) {
    shared_->fd = utils::UniqueFd(fd);
}

CaptureFile::CaptureFile(std::filesystem::path path)
    : pool_(utils::default_blocking_pool()),
      shared_(std::make_shared<Shared>(*pool_)),
      path_(std::move(path)),
      creates_file_(true) {
    shared_->create_at = path_;
}

bool CaptureFile::failed() const noexcept {
    return !shared_ || shared_->failed.load(std::memory_order_acquire);
}

bool CaptureFile::opened() const noexcept {
    return shared_ && !shared_->open_failed.load(std::memory_order_acquire);
}

std::optional<std::vector<std::uint8_t>> CaptureFile::take_if_small(std::size_t limit) {
    if (handed_over_ || !shared_ || failed() || gathered_.size() > limit)
        return std::nullopt;
    // Kept with its session for a long time, so never with the spare room of a buffer sized for a
    // large part: moved when it is exactly full (a body of known length), else copied to size.
    if (gathered_.capacity() == gathered_.size())
        return std::exchange(gathered_, {});
    std::vector<std::uint8_t> body(gathered_.begin(), gathered_.end());
    gathered_ = {};
    return body;
}

void CaptureFile::hand_over() {
    handed_over_ = true;
    const auto size = static_cast<std::uint64_t>(gathered_.size());
    shared_->queued_bytes.fetch_add(size, std::memory_order_relaxed);
    asio::post(shared_->jobs, [shared = shared_, piece = std::exchange(gathered_, {})] {
        shared->append(piece);
        shared->queued_bytes.fetch_sub(piece.size(), std::memory_order_relaxed);
    });
}

boost::asio::awaitable<std::expected<void, std::string>> CaptureFile::finish() {
    if (!shared_)
        co_return std::unexpected(std::string("capture file is no longer written"));
    hand_over();
    // Passes through the queue behind every part queued so far, then resumes on the caller's
    // executor.
    const auto shared = shared_;
    co_await pass_behind(shared->jobs);
    co_return shared->outcome();
}

boost::asio::awaitable<void> CaptureFile::remove() {
    if (!shared_)
        co_return;
    gathered_ = {};
    const auto shared = shared_;
    asio::post(shared->jobs, [shared, path = creates_file_ ? path_ : std::filesystem::path()] {
        shared->fd.reset();
        if (!shared->create_at.empty()) {
            shared->create_at.clear();  // never created: nothing to remove
        } else if (!path.empty() && !shared->open_failed.load(std::memory_order_relaxed)) {
            ::unlink(path.c_str());
        }
        if (!shared->failed.load(std::memory_order_relaxed))
            shared->fail("capture file removed");
    });
    co_await pass_behind(shared->jobs);
}

boost::asio::awaitable<std::expected<void, std::string>> CaptureFile::write(
    std::span<const std::uint8_t> bytes) {
    if (failed())
        co_return std::unexpected(shared_ ? shared_->error
                                          : std::string("capture file is no longer written"));
    if (bytes.empty())
        co_return std::expected<void, std::string>{};
    if (gathered_.empty()) {
        const std::size_t part =
            expected_bytes_
                ? static_cast<std::size_t>(std::min<std::uint64_t>(*expected_bytes_, gather_bytes))
                : gather_bytes;
        gathered_.reserve(std::max(part, bytes.size()));
    }
    gathered_.insert(gathered_.end(), bytes.begin(), bytes.end());
    if (gathered_.size() < gather_bytes)
        co_return std::expected<void, std::string>{};
    hand_over();
    // A disk slower than the peers must not let the queued copies grow without bound.
    if (shared_->queued_bytes.load(std::memory_order_relaxed) > max_queued_bytes) {
        const auto shared = shared_;
        co_await pass_behind(shared->jobs);
        if (auto outcome = shared->outcome(); !outcome)
            co_return outcome;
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
    auto path = directory / name;
    co_return BodyFile{std::move(name), CaptureFile(std::move(path))};
}

}  // namespace kestrow::protocols::http1
