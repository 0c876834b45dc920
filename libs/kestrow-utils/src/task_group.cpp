#include "kestrow/utils/task_group.hpp"

#include "kestrow/utils/async_waiters.hpp"
#include "kestrow/utils/blocking.hpp"

#include <boost/asio/co_spawn.hpp>

#include <exception>
#include <mutex>

namespace kestrow::utils {
namespace detail {

class TaskGroupCore final : public AsyncWaiters {
  public:
    void started() {
        const std::lock_guard lock(mutex_);
        ++active_;
    }

    void finished(std::exception_ptr error, std::string name) {
        Ready ready;
        {
            const std::lock_guard lock(mutex_);
            if (error) {
                std::string message;
                try {
                    std::rethrow_exception(error);
                } catch (...) {
                    message = describe_current_exception();
                }
                failures_.push_back(TaskFailure{std::move(name), std::move(message)});
            }
            if (--active_ == 0)
                take_all_locked(ready);
        }
        complete(ready);
    }

    void add_failure(TaskFailure failure) {
        const std::lock_guard lock(mutex_);
        failures_.push_back(std::move(failure));
    }

    std::size_t active() {
        const std::lock_guard lock(mutex_);
        return active_;
    }

    std::vector<TaskFailure> failures() {
        const std::lock_guard lock(mutex_);
        return failures_;
    }

  protected:
    bool try_acquire_locked(std::uint64_t) override { return active_ == 0; }

  private:
    std::size_t active_ = 0;
    std::vector<TaskFailure> failures_;
};

}  // namespace detail

TaskGroup::TaskGroup(boost::asio::any_io_executor executor)
    : executor_(std::move(executor)), core_(std::make_shared<detail::TaskGroupCore>()) {}

TaskGroup::~TaskGroup() = default;

void TaskGroup::spawn(boost::asio::awaitable<void> task, std::string name) {
    core_->started();
    boost::asio::co_spawn(executor_, std::move(task),
                          [core = core_, name = std::move(name)](std::exception_ptr error) mutable {
                              core->finished(std::move(error), std::move(name));
                          });
}

boost::asio::awaitable<void> TaskGroup::wait() {
    const auto core = core_;
    co_await core->wait(0);
}

std::size_t TaskGroup::active() const {
    return core_->active();
}

std::vector<TaskFailure> TaskGroup::failures() const {
    return core_->failures();
}

void TaskGroup::add_failure(detail::TaskGroupCore& core, TaskFailure failure) {
    core.add_failure(std::move(failure));
}

}  // namespace kestrow::utils
