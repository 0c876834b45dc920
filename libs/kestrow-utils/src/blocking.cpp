#include "kestrow/utils/blocking.hpp"

#include <openssl/crypto.h>

#include <algorithm>
#include <exception>
#include <mutex>
#include <thread>

namespace kestrow::utils {
namespace {

// The process-wide pool is released among the static objects at exit, after OpenSSL's own exit
// cleanup has already run; OpenSSL then never frees the per-thread state (random generators, error
// queues) of pool threads that end so late. Asked before anything else touches OpenSSL, it leaves
// its global cleanup to the end of the process, so every thread's state goes whenever it ends.
[[maybe_unused]] const bool blocking_pool_openssl_without_exit_cleanup =
    OPENSSL_init_crypto(OPENSSL_INIT_NO_ATEXIT, nullptr) == 1;

std::mutex pool_mutex;
std::shared_ptr<boost::asio::thread_pool> pool_instance;

std::shared_ptr<boost::asio::thread_pool> make_default_pool() {
    // Blocking work includes child processes that may sit until their time limit, so the pool is
    // sized for waiting, not for CPU.
    const std::size_t threads = std::max<std::size_t>(16, 2 * std::thread::hardware_concurrency());
    return make_blocking_pool(threads);
}

}  // namespace

std::shared_ptr<boost::asio::thread_pool> make_blocking_pool(std::size_t threads) {
    return std::shared_ptr<boost::asio::thread_pool>(
        std::make_unique<boost::asio::thread_pool>(threads).release(), [](boost::asio::thread_pool* pool) {
            std::unique_ptr<boost::asio::thread_pool> owned(pool);
            if (owned->get_executor().running_in_this_thread()) {
                // A pool cannot join the thread it is destroyed on: another thread stops and
                // joins it once this task has returned.
                std::thread([doomed = std::move(owned)]() mutable { doomed.reset(); }).detach();
            }
        });
}

std::shared_ptr<boost::asio::thread_pool> default_blocking_pool() {
    const std::lock_guard lock(pool_mutex);
    if (!pool_instance)
        pool_instance = make_default_pool();
    return pool_instance;
}

void set_default_blocking_pool(std::shared_ptr<boost::asio::thread_pool> pool) {
    std::shared_ptr<boost::asio::thread_pool> previous;
    {
        const std::lock_guard lock(pool_mutex);
        previous = std::exchange(pool_instance, std::move(pool));
    }
    // `previous` is released here, outside the mutex: destroying a pool joins its threads.
}

namespace detail {

std::string describe_current_exception() {
    try {
        throw;
    } catch (const std::exception& error) {
        return error.what();
    } catch (...) {
        return "unknown exception";
    }
}

}  // namespace detail
}  // namespace kestrow::utils
