#include "app/exit_requests.hpp"

#include "kestrow/utils/log.hpp"

namespace kestrow::host {

ExitRequests::ExitRequests(EmitEvent emit, FinishExit finish)
    : emit_(std::move(emit)), finish_(std::move(finish)) {}

bool ExitRequests::request_exit(int code) {
    utils::logger()->info("捕获到退出请求事件");
    if (confirmed_.load()) {
        // Later requests while the exit is under way change nothing.
        if (!finishing_.exchange(true)) {
            finish_(code);
        }
        return true;
    }
    emit_("app-exit-requested", utils::Json());
    return false;
}

void ExitRequests::confirm_exit(int code) {
    confirmed_.store(true);
    request_exit(code);
}

}  // namespace kestrow::host
