#include "kestrow/protocols/default_protocol_stack.hpp"

#include "kestrow/core/proxy_context.hpp"
#include "kestrow/protocols/engines/http1_entry/http1_engine.hpp"
#include "kestrow/protocols/engines/https/https_engine.hpp"
#include "kestrow/protocols/engines/socks5/engine.hpp"
#include "kestrow/protocols/engines/transparent/detector.hpp"
#include "kestrow/utils/log.hpp"

#include <boost/asio/awaitable.hpp>

#include <exception>

namespace kestrow::protocols {

DefaultProtocolStack::DefaultProtocolStack(std::chrono::milliseconds detect_time_limit)
    : detect_time_limit_(detect_time_limit) {}

std::chrono::milliseconds DefaultProtocolStack::default_detect_time_limit() {
    return transparent::ProtocolDetector::default_time_limit;
}

core::ProtocolStack::Task<utils::Result<core::DetectedProtocol>> DefaultProtocolStack::detect_protocol(
    boost::asio::ip::tcp::socket& stream, std::chrono::steady_clock::time_point& first_byte_at) {
    co_return co_await transparent::ProtocolDetector::detect(stream, detect_time_limit_, &first_byte_at);
}

core::ProtocolStack::Task<utils::Result<core::ProtocolStack::Sessions>> DefaultProtocolStack::handle_http1(
    core::ProxyContext& context) {
    if (!context.connection.stream)
        co_return std::unexpected(utils::HttpError::Internal("TCP stream missing in ProxyContext"));
    // The connection's executor runs one handler at a time (see ConnectionExecutorPicker), so the
    // engine's concurrent steps need no strand of their own.
    try {
        http1::engine::Http1EngineSettings settings;
        settings.detect_limit = detect_time_limit_;
        co_return co_await http1::engine::Http1Engine::handle_entry(std::move(context), settings);
    } catch (const std::exception& error) {
        co_return std::unexpected(utils::HttpError::Internal(error.what()));
    }
}

core::ProtocolStack::Task<utils::Result<core::ProtocolStack::Sessions>> DefaultProtocolStack::handle_tls(
    core::ProxyContext& context) {
    try {
        co_return co_await https::HttpsEngine::handle_entry(https::HttpsEngine::from_context(context),
                                                            context, std::nullopt);
    } catch (const std::exception& error) {
        co_return std::unexpected(utils::HttpError::Internal(error.what()));
    }
}

core::ProtocolStack::Task<utils::Result<core::ProtocolStack::Sessions>> DefaultProtocolStack::handle_socks5(
    core::ProxyContext& context, std::string connection_id) {
    socks5::Socks5EngineSettings settings;
    settings.detect_limit = detect_time_limit_;
    auto engine = socks5::Socks5Engine::for_connection(context, settings);
    try {
        co_return co_await socks5::Socks5Engine::handle(std::move(engine), std::move(connection_id), context);
    } catch (const std::exception& error) {
        co_return std::unexpected(utils::HttpError::Internal(error.what()));
    }
}

}  // namespace kestrow::protocols
