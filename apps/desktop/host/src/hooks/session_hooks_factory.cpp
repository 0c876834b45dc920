#include "hooks/session_hooks_factory.hpp"

#include "kestrow/core/layer/hooks/session_hooks_handler.hpp"
#include "kestrow/core/layer/hooks/session_persistence.hpp"
#include "kestrow/platform/procfs_process_lookup.hpp"

namespace kestrow::host {

core::SessionHooksFactory session_hooks_factory() {
    return [](core::SessionEventSender events, std::shared_ptr<core::storage::SessionRepository> sessions,
              std::shared_ptr<core::storage::ConnectionRepository> connections,
              std::shared_ptr<metrics::Metrics> metrics) -> std::shared_ptr<core::SessionHooks> {
        auto persistence = std::make_shared<core::SessionPersistence>(
            core::SessionPersistence(std::move(sessions), std::move(connections))
                .with_event_broadcaster(events));
        return core::SessionHooksHandler::create(std::move(events), std::move(persistence),
                                                 std::move(metrics),
                                                 {.process_lookup = platform::lookup_client_process});
    };
}

}  // namespace kestrow::host
