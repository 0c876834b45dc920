#include "kestrow/core/proxy_context.hpp"

#include "kestrow/utils/gen_uuid.hpp"

namespace kestrow::core {

utils::Result<boost::asio::ip::tcp::socket> ProxyContext::take_stream() {
    if (!connection.stream) {
        return std::unexpected(utils::HttpError::Internal("TCP stream already consumed or missing"));
    }
    boost::asio::ip::tcp::socket stream = std::move(*connection.stream);
    connection.stream.reset();
    return stream;
}

ProxyContextBuilder& ProxyContextBuilder::with_timing(TimingContext timing) {
    timing_.emplace(std::move(timing));
    return *this;
}

ProxyContextBuilder& ProxyContextBuilder::with_connection(ConnectionContext connection) {
    if (connection.connection_id.empty()) {
        connection.connection_id = utils::generate_uuid_v4();
    }
    connection_.emplace(std::move(connection));
    return *this;
}

ProxyContextBuilder& ProxyContextBuilder::with_routing(RoutingContext routing) {
    routing_.emplace(std::move(routing));
    return *this;
}

ProxyContextBuilder& ProxyContextBuilder::with_hooks(HooksContext hooks) {
    hooks_.emplace(std::move(hooks));
    return *this;
}

utils::Result<ProxyContext> ProxyContextBuilder::build() && {
    if (!connection_) {
        return std::unexpected(utils::HttpError::Internal("ConnectionContext required for ProxyContext"));
    }
    if (!routing_) {
        return std::unexpected(utils::HttpError::Internal("RoutingContext required for ProxyContext"));
    }
    if (!hooks_) {
        return std::unexpected(utils::HttpError::Internal("HooksContext required for ProxyContext"));
    }
    return ProxyContext(timing_ ? std::move(*timing_) : TimingContext(), std::move(*connection_),
                        std::move(*routing_), std::move(*hooks_));
}

}  // namespace kestrow::core
