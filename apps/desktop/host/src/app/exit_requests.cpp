#include "app/exit_requests.hpp"

#include "kestrow/utils/log.hpp"

namespace kestrow::host {

ExitRequests::ExitRequests(AskMainWindow ask, FinishExit finish)
    : ask_(std::move(ask)), finish_(std::move(finish)) {}

ExitRequestOutcome ExitRequests::request_exit(int code) {
    utils::logger()->info("捕获到退出请求事件");
    if (confirmed_.load()) {
        // Later requests while the exit is under way change nothing.
        if (!finishing_.exchange(true)) {
            finish_(code);
        }
        return ExitRequestOutcome::Exiting;
    }
    return ask_("app-exit-requested", utils::Json()) ? ExitRequestOutcome::Asked
                                                     : ExitRequestOutcome::Waiting;
}

void ExitRequests::confirm_exit(int code) {
    confirmed_.store(true);
    (void)request_exit(code);
}

}  // namespace kestrow::host
