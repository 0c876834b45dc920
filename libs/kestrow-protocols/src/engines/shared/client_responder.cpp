#include "kestrow/protocols/engines/shared/client_responder.hpp"

#include "kestrow/protocols/engines/pipeline/buffered_response_rules.hpp"

namespace kestrow::protocols::shared {

boost::asio::awaitable<utils::Result<void>> Http1StreamResponder::send(
    http1::Http1Response& response, const pipeline::ForwardRuleContext& context) {
    co_return co_await pipeline::forward_response_with_context(stream_, response, context);
}

boost::asio::awaitable<utils::Result<void>> Http1StreamResponder::shutdown() {
    if (const auto error = co_await stream_.shutdown()) {
        co_return std::unexpected(
            utils::HttpError::ConnectionFailed("Failed to shutdown stream: " + error.message())
                .with_cause(utils::HttpError::io_cause_of(error)));
    }
    co_return utils::Result<void>{};
}

}  // namespace kestrow::protocols::shared
