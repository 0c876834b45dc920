#include "kestrow/core/layer/hooks/session_event_aggregator.hpp"

#include <boost/asio/ip/address.hpp>

#include "kestrow/utils/log.hpp"
#include "kestrow/utils/url.hpp"
#include "layer/hooks/text_helpers.hpp"

namespace kestrow::core {

namespace {

// "1.2.3.4:80" / "[::1]:80" split into IP text (no brackets) and decimal port; none when the text is
// not a socket address.
std::optional<std::pair<std::string, std::string>> split_client_addr(const std::string& text) {
    const auto endpoint = hooks_detail::parse_socket_address(text);
    if (!endpoint) {
        return std::nullopt;
    }
    return std::pair{endpoint->address().to_string(), std::to_string(endpoint->port())};
}

bool is_tunnel(const SessionData& session) {
    return hooks_detail::equals_ignore_ascii_case(session.protocol, "CONNECT") ||
           (session.method && hooks_detail::equals_ignore_ascii_case(*session.method, "CONNECT"));
}

}  // namespace

SessionEventAggregator::SessionEventAggregator(std::shared_ptr<SessionDataStore> store,
                                               const metrics::TimingClock& clock)
    : store_(std::move(store)), clock_(&clock) {}

auto SessionEventAggregator::add_connection(ConnectionData connection) -> Task<void> {
    co_await store_->insert_connection(std::move(connection));
}

auto SessionEventAggregator::handle_event(const SessionEvent& event) -> Task<void> {
    const auto& value = event.value;
    if (const auto* accepted = std::get_if<events::ConnectionAccepted>(&value)) {
        auto record = ConnectionData::create(accepted->connection_id, accepted->client_addr,
                                             accepted->protocol, accepted->proxy_protocol,
                                             accepted->timestamp, accepted->client_process_info);
        co_await add_connection(std::move(record));
    } else if (const auto* closed = std::get_if<events::ConnectionClosed>(&value)) {
        co_await handle_connection_closed(*closed);
    } else if (const auto* started = std::get_if<events::SessionStarted>(&value)) {
        co_await handle_session_started(*started);
    } else if (std::holds_alternative<events::SessionCompleted>(value)) {
        // The completion callback changes the store itself.
    } else if (const auto* tcp = std::get_if<events::TcpConnected>(&value)) {
        const auto dns_ms = tcp->dns_ms;
        const auto tcp_ms = tcp->connect_duration_ms;
        auto change = [dns_ms, tcp_ms](SessionData& session) {
            if (session.timing_collector) {
                session.timing_collector->record_dns_tcp(dns_ms, tcp_ms);
            }
        };
        co_await store_->update_session(tcp->session_id, std::move(change));
    } else if (const auto* tls = std::get_if<events::TlsHandshakeComplete>(&value)) {
        auto change = [tls](SessionData& session) {
            session.tls = tls->tls;
            if (session.timing_collector) {
                session.timing_collector->record_stage_duration(metrics::TimingStage::Tls,
                                                                tls->tls.handshake_duration_ms);
            }
        };
        co_await store_->update_session(tls->session_connect_id, std::move(change));
    } else if (const auto* failed = std::get_if<events::TlsHandshakeFailed>(&value)) {
        auto change = [failed](SessionData& session) {
            session.error = true;
            session.error_msg = failed->error;
        };
        co_await store_->update_session(failed->session_id, std::move(change));
    } else if (const auto* proxy = std::get_if<events::ProxySelected>(&value)) {
        auto change = [proxy](SessionData& session) { session.proxy = proxy->proxy; };
        co_await store_->update_session(proxy->session_id, std::move(change));
    } else if (const auto* dns = std::get_if<events::DnsResolved>(&value)) {
        auto change = [dns](SessionData& session) {
            session.dns = dns->result;
            if (session.timing_collector) {
                session.timing_collector->record_stage_duration(metrics::TimingStage::Dns,
                                                                dns->result.duration_ms);
            }
        };
        co_await store_->update_session(dns->session_id, std::move(change));
    } else if (const auto* request = std::get_if<events::RequestReceived>(&value)) {
        co_await handle_request_received(*request);
    } else if (const auto* response = std::get_if<events::ResponseReceived>(&value)) {
        co_await handle_response_received(*response);
    } else if (const auto* data = std::get_if<events::DataTransferred>(&value)) {
        const auto sent = data->bytes_sent;
        const auto received = data->bytes_received;
        auto change = [sent, received](SessionData& session) {
            session.bytes_sent += sent;
            session.bytes_received += received;
            if (is_tunnel(session)) {
                if (!session.response) {
                    session.response.emplace();
                }
                session.response->body_size = session.bytes_sent + session.bytes_received;
            }
        };
        co_await store_->update_session(data->session_id, std::move(change));
    } else if (const auto* server = std::get_if<events::ServerConnected>(&value)) {
        auto change = [server](SessionData& session) {
            session.server_addr = server->server_addr;
            session.downstream_proxy_addr = server->downstream_proxy_addr;
        };
        co_await store_->update_session(server->session_id, std::move(change));
    }
}

auto SessionEventAggregator::handle_connection_closed(const events::ConnectionClosed& closed) -> Task<void> {
    auto change = [&closed](ConnectionData& connection) {
        connection.close_reason = closed.reason;
        connection.close_reason_message = closed.reason_message;
        if (closed.reason.kind == CloseReason::Kind::Error) {
            for (auto& [id, session] : connection.sessions) {
                if (!session.error) {
                    session.error = true;
                    session.error_msg = closed.reason.message;
                }
            }
        }
    };
    co_await store_->update_connection(closed.connection_id, std::move(change));
}

auto SessionEventAggregator::handle_request_received(const events::RequestReceived& received) -> Task<void> {
    const auto& request = received.request;
    std::string domain;
    if (const auto url = utils::Url::parse(request.url); url && url->has_host()) {
        domain = url->host();
    }
    std::optional<std::string> user_agent;
    if (const auto found = request.headers.find("user-agent"); found != request.headers.end()) {
        user_agent = found->second;
    } else if (const auto upper = request.headers.find("User-Agent"); upper != request.headers.end()) {
        user_agent = upper->second;
    }
    auto change = [&](SessionData& session) {
        session.domain = domain;
        session.method = request.method;
        session.url = request.url;
        session.request_headers = request.headers;
        session.request = request;
        session.user_agent = user_agent;
        if (session.timing_collector) {
            session.timing_collector->start_ttfb();
        }
    };
    co_await store_->update_session(received.session_id, std::move(change));
}

auto SessionEventAggregator::handle_response_received(const events::ResponseReceived& received)
    -> Task<void> {
    std::optional<std::string> parent_id;
    auto own_reader = [&](const SessionData& session) { parent_id = session.parent_session_id; };
    co_await store_->read_session(received.session_id, std::move(own_reader));
    std::optional<TlsInfo> inherited_tls;
    if (parent_id) {
        auto parent_reader = [&](const SessionData& parent) { inherited_tls = parent.tls; };
        co_await store_->read_session(*parent_id, std::move(parent_reader));
    }
    const auto& response = received.response;
    auto change = [&](SessionData& session) {
        if (!session.tls) {
            session.tls = inherited_tls;
        }
        session.status_code = response.status_code;
        session.status_message = response.status_message;
        session.response_headers = response.headers;
        session.response = response;
        session.response_body_type = response.body_type;
        if (response.response_cancelled.value_or(false)) {
            session.response_cancelled = true;
        }
        if (session.timing_collector) {
            session.timing_collector->complete_ttfb();
            session.timing_collector->start_download();
        }
    };
    co_await store_->update_session(received.session_id, std::move(change));
}

auto SessionEventAggregator::handle_session_started(const events::SessionStarted& started) -> Task<void> {
    // Facts inherited from the tunnel session this one runs inside.
    std::optional<TlsInfo> tls;
    std::optional<DnsResult> dns;
    std::optional<ProxyInfo> proxy;
    std::optional<std::string> downstream_proxy_addr;
    std::optional<std::string> inherited_server_addr;
    if (started.parent_session_id) {
        auto parent_reader = [&](const SessionData& parent) {
            tls = parent.tls;
            dns = parent.dns;
            proxy = parent.proxy;
            downstream_proxy_addr = parent.downstream_proxy_addr;
            inherited_server_addr = parent.server_addr;
            utils::logger()->debug("Session {} inheriting from parent {} | tls: {}, timing: {}",
                                   started.session_id, *started.parent_session_id, parent.tls.has_value(),
                                   parent.timing_collector.has_value());
        };
        const bool found =
            co_await store_->read_session(*started.parent_session_id, std::move(parent_reader));
        static_cast<void>(found);
    }

    std::optional<std::string> client_ip;
    std::optional<std::string> client_port;
    std::optional<std::string> process_id;
    std::optional<std::string> process_name;
    std::optional<std::string> connection_icon;
    auto connection_reader = [&](const ConnectionData& connection) {
        if (auto split = split_client_addr(connection.client_addr)) {
            client_ip = std::move(split->first);
            client_port = std::move(split->second);
        }
        if (connection.client_process_info) {
            process_id = std::to_string(connection.client_process_info->pid);
            process_name = connection.client_process_info->command;
            connection_icon = connection.client_process_info->icon_path;
        }
    };
    co_await store_->read_connection(started.connection_id, std::move(connection_reader));

    std::optional<std::string> icon;
    if (started.process_icon_path && !hooks_detail::is_blank(*started.process_icon_path)) {
        icon = started.process_icon_path;
    } else if (connection_icon && !hooks_detail::is_blank(*connection_icon)) {
        icon = connection_icon;
    }

    const bool exists = co_await store_->has_session_on(started.connection_id, started.session_id);
    if (!exists) {
        SessionData session;
        session.session_id = started.session_id;
        session.connection_id = started.connection_id;
        session.protocol = started.protocol;
        session.created_at = started.timestamp;
        session.domain = started.server_addr;
        if (started.method && !hooks_detail::is_blank(*started.method)) {
            session.method = started.method;
        }
        if (started.url && !hooks_detail::is_blank(*started.url)) {
            session.url = started.url;
        }
        session.tls = std::move(tls);
        session.dns = std::move(dns);
        session.proxy = std::move(proxy);
        session.downstream_proxy_addr = std::move(downstream_proxy_addr);
        session.timing_collector.emplace(*clock_);
        session.client_ip = std::move(client_ip);
        session.client_port = std::move(client_port);
        session.process_id = std::move(process_id);
        session.process_name = std::move(process_name);
        session.process_icon_path = std::move(icon);
        session.server_addr = started.server_addr.empty() ? std::move(inherited_server_addr)
                                                          : std::optional(started.server_addr);
        session.parent_session_id = started.parent_session_id;
        session.stream_id = started.stream_id;
        co_await store_->upsert_session(started.connection_id, std::move(session));
        co_return;
    }

    auto change = [&](SessionData& session) {
        session.protocol = started.protocol;
        session.parent_session_id = started.parent_session_id;
        session.stream_id = started.stream_id;
        if (started.method && !hooks_detail::is_blank(*started.method)) {
            session.method = started.method;
        }
        if (started.url && !hooks_detail::is_blank(*started.url)) {
            session.url = started.url;
        }
        if (icon) {
            session.process_icon_path = icon;
        }
        if (!session.client_ip || hooks_detail::is_blank(*session.client_ip)) {
            session.client_ip = client_ip;
        }
        if (!session.client_port || hooks_detail::is_blank(*session.client_port)) {
            session.client_port = client_port;
        }
    };
    co_await store_->update_session(started.session_id, std::move(change));
    utils::logger()->debug("Session {} already exists, updating protocol to {}", started.session_id,
                           started.protocol);
}

}  // namespace kestrow::core
