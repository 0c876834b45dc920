#pragma once

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>

#include <fmt/format.h>

#include <concepts>
#include <cstddef>
#include <expected>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace kestrow::utils {

// One task of a TaskGroup that ended with an exception or an error value.
struct TaskFailure {
    std::string name;     // the name given to spawn (may be empty)
    std::string message;  // the exception's what() or the error value as text
};

namespace detail {
class TaskGroupCore;
}

// Spawns coroutines on one executor, lets a coroutine wait until all of them have finished, and
// keeps their failures for inspection. Tasks keep running when the group object is destroyed.
class TaskGroup {
  public:
    explicit TaskGroup(boost::asio::any_io_executor executor);
    TaskGroup(const TaskGroup&) = delete;
    TaskGroup& operator=(const TaskGroup&) = delete;
    ~TaskGroup();

    // Starts `task`; an exception escaping it is recorded as a failure.
    void spawn(boost::asio::awaitable<void> task, std::string name = {});

    // Starts `task`; an error value it returns is recorded as a failure too.
    template <class E>
    void spawn(boost::asio::awaitable<std::expected<void, E>> task, std::string name = {}) {
        auto wrapped = record_error(core_, std::move(task), name);
        spawn(std::move(wrapped), std::move(name));
    }

    // Waits until no task of the group is running (tasks spawned meanwhile included).
    boost::asio::awaitable<void> wait();

    std::size_t active() const;
    std::vector<TaskFailure> failures() const;

  private:
    template <class E>
    static std::string describe(const E& error) {
        if constexpr (std::convertible_to<const E&, std::string_view>) {
            return std::string(std::string_view(error));
        } else if constexpr (requires {
                                 { error.message() } -> std::convertible_to<std::string>;
                             }) {
            return error.message();
        } else if constexpr (fmt::is_formattable<E>::value) {
            return fmt::format("{}", error);
        } else {
            return "task returned an error";
        }
    }

    template <class E>
    static boost::asio::awaitable<void> record_error(std::shared_ptr<detail::TaskGroupCore> core,
                                                     boost::asio::awaitable<std::expected<void, E>> task,
                                                     std::string name) {
        auto result = co_await std::move(task);
        if (!result)
            add_failure(*core, TaskFailure{std::move(name), describe(result.error())});
    }

    static void add_failure(detail::TaskGroupCore& core, TaskFailure failure);

    boost::asio::any_io_executor executor_;
    std::shared_ptr<detail::TaskGroupCore> core_;
};

}  // namespace kestrow::utils
