#include "kestrow/core/layer/hooks/session_event_aggregator.hpp"

#include <algorithm>

#include <boost/asio/ip/address.hpp>

#include "kestrow/core/layer/hooks/url_domain.hpp"
#include "kestrow/utils/log.hpp"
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

// The TLS stage of a session is the handshake time that falls within the session. The client's
// handshake of an intercepted connection came before the requests inside it: a request that
// reports it counts only what it waited for itself, the upstream handshake, so that its stage never
// starts before it was accepted nor outlasts its total. An upstream leg always gives the stage, if
// of no length: the upstream handshake may have run beside the client's and be over by the time
// the session was accepted, and which of the two finished first must not decide what a row holds.
void record_tls_stage(metrics::TimingCollector& collector, const TlsInfo& tls) {
    const auto accepted = collector.started_at_ms;
    if (!tls.handshake_started_at_ms || !tls.handshake_completed_at_ms ||
        *tls.handshake_started_at_ms >= accepted) {
        collector.record_stage_duration(metrics::TimingStage::Tls, tls.handshake_duration_ms);
        return;
    }
    const auto end = std::max(*tls.handshake_completed_at_ms, accepted);
    const auto within =
        std::min(tls.handshake_without_mitm_duration_ms, metrics::saturating_sub(end, accepted));
    const bool upstream_leg = tls.server.has_value() || tls.handshake_without_mitm_duration_ms > 0;
    if (!upstream_leg) {
        return;
    }
    collector.tls.duration_ms = within;
    collector.tls.start_ms = end - within;
    collector.tls.end_ms = end;
}

bool is_tunnel(const SessionData& session) {
    return hooks_detail::equals_ignore_ascii_case(session.protocol, "CONNECT") ||
           (session.method && hooks_detail::equals_ignore_ascii_case(*session.method, "CONNECT"));
}

}  // namespace

SessionEventAggregator::SessionEventAggregator(std::shared_ptr<SessionDataStore> store,
                                               const metrics::TimingClock& clock)
    : store_(std::move(store)), clock_(&clock) {}

void SessionEventAggregator::fold(SessionEvent&& event) {
    auto& value = event.value;
    if (auto* request = std::get_if<events::RequestReceived>(&value)) {
        fold_request_received(request->session_id, std::move(request->request));
    } else if (auto* response = std::get_if<events::ResponseReceived>(&value)) {
        fold_response_received(response->session_id, std::move(response->response));
    } else {
        fold(std::as_const(event));
    }
}

void SessionEventAggregator::fold(const SessionEvent& event) {
    const auto& value = event.value;
    if (const auto* accepted = std::get_if<events::ConnectionAccepted>(&value)) {
        store_->put_connection(ConnectionData::create(accepted->connection_id, accepted->client_addr,
                                                      accepted->protocol, accepted->proxy_protocol,
                                                      accepted->timestamp, accepted->client_process_info));
    } else if (const auto* closed = std::get_if<events::ConnectionClosed>(&value)) {
        fold_connection_closed(*closed);
    } else if (const auto* started = std::get_if<events::SessionStarted>(&value)) {
        fold_session_started(*started);
    } else if (std::holds_alternative<events::SessionCompleted>(value)) {
        // The completion callback changes the store itself.
    } else if (const auto* tcp = std::get_if<events::TcpConnected>(&value)) {
        store_->change_session(tcp->session_id, [tcp](SessionData& session) {
            if (session.timing_collector) {
                session.timing_collector->record_dns_tcp(tcp->dns_ms, tcp->connect_duration_ms);
            }
        });
    } else if (const auto* tls = std::get_if<events::TlsHandshakeComplete>(&value)) {
        store_->change_session(tls->session_connect_id, [tls](SessionData& session) {
            session.tls = tls->tls;
            if (session.timing_collector) {
                record_tls_stage(*session.timing_collector, tls->tls);
            }
        });
    } else if (const auto* failed = std::get_if<events::TlsHandshakeFailed>(&value)) {
        store_->change_session(failed->session_id, [failed](SessionData& session) {
            session.error = true;
            session.error_msg = failed->error;
        });
    } else if (const auto* proxy = std::get_if<events::ProxySelected>(&value)) {
        store_->change_session(proxy->session_id,
                               [proxy](SessionData& session) { session.proxy = proxy->proxy; });
    } else if (const auto* dns = std::get_if<events::DnsResolved>(&value)) {
        store_->change_session(dns->session_id, [dns](SessionData& session) {
            session.dns = dns->result;
            if (session.timing_collector) {
                session.timing_collector->record_stage_duration(metrics::TimingStage::Dns,
                                                                dns->result.duration_ms);
            }
        });
    } else if (const auto* request = std::get_if<events::RequestReceived>(&value)) {
        fold_request_received(request->session_id, request->request);
    } else if (const auto* response = std::get_if<events::ResponseReceived>(&value)) {
        fold_response_received(response->session_id, response->response);
    } else if (const auto* data = std::get_if<events::DataTransferred>(&value)) {
        store_->change_session(data->session_id, [data](SessionData& session) {
            session.bytes_sent += data->bytes_sent;
            session.bytes_received += data->bytes_received;
            if (is_tunnel(session)) {
                if (!session.response) {
                    session.response.emplace();
                }
                session.response->body_size = session.bytes_sent + session.bytes_received;
            }
        });
    } else if (const auto* server = std::get_if<events::ServerConnected>(&value)) {
        store_->change_session(server->session_id, [server](SessionData& session) {
            session.server_addr = server->server_addr;
            session.downstream_proxy_addr = server->downstream_proxy_addr;
        });
    }
}

void SessionEventAggregator::fold_connection_closed(const events::ConnectionClosed& closed) {
    store_->change_connection(closed.connection_id, [&closed](ConnectionData& connection) {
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
    });
}

template <class Request>
void SessionEventAggregator::fold_request_received(const std::string& session_id, Request&& request) {
    std::string domain = url_domain(request.url);
    std::optional<std::string> user_agent;
    if (const auto found = request.headers.find("user-agent"); found != request.headers.end()) {
        user_agent = found->second;
    } else if (const auto upper = request.headers.find("User-Agent"); upper != request.headers.end()) {
        user_agent = upper->second;
    }
    store_->change_session(session_id, [&](SessionData& session) {
        session.domain = std::move(domain);
        session.method = request.method;
        session.url = request.url;
        session.request = std::forward<Request>(request);
        session.user_agent = std::move(user_agent);
        if (session.timing_collector) {
            session.timing_collector->start_ttfb();
        }
    });
}

template <class Response>
void SessionEventAggregator::fold_response_received(const std::string& session_id, Response&& response) {
    // One visit for the usual session; one without TLS of its own inside a tunnel then takes the
    // tunnel session's TLS.
    std::optional<std::string> parent_id;
    store_->change_session(session_id, [&](SessionData& session) {
        if (!session.tls) {
            parent_id = session.parent_session_id;
        }
        session.status_code = response.status_code;
        session.status_message = response.status_message;
        session.response_body_type = response.body_type;
        if (response.response_cancelled.value_or(false)) {
            session.response_cancelled = true;
        }
        session.response = std::forward<Response>(response);
        if (session.timing_collector) {
            session.timing_collector->complete_ttfb();
            session.timing_collector->start_download();
        }
    });
    if (!parent_id) {
        return;
    }
    std::optional<TlsInfo> inherited_tls;
    store_->peek_session(*parent_id, [&](const SessionData& parent) { inherited_tls = parent.tls; });
    if (inherited_tls) {
        store_->change_session(session_id, [&](SessionData& session) {
            if (!session.tls) {
                session.tls = std::move(inherited_tls);
            }
        });
    }
}

namespace {

// What a new session takes from its connection's record.
struct StartedSessionConnectionFacts {
    std::optional<std::string> client_ip;
    std::optional<std::string> client_port;
    std::optional<std::string> process_id;
    std::optional<std::string> process_name;
    std::optional<std::string> icon;
};

StartedSessionConnectionFacts started_session_facts(const ConnectionData& connection) {
    StartedSessionConnectionFacts facts;
    const auto ends =
        connection.client_ends_known ? connection.client_ends : split_client_addr(connection.client_addr);
    if (ends) {
        facts.client_ip = ends->first;
        facts.client_port = ends->second;
    }
    if (connection.client_process_info) {
        facts.process_id = std::to_string(connection.client_process_info->pid);
        facts.process_name = connection.client_process_info->command;
        facts.icon = connection.client_process_info->icon_path;
    }
    return facts;
}

// The event's icon when it names one, else the connection's.
std::optional<std::string> started_session_icon(const events::SessionStarted& started,
                                                std::optional<std::string> connection_icon) {
    if (hooks_detail::has_usable_text(started.process_icon_path)) {
        return started.process_icon_path;
    }
    if (hooks_detail::has_usable_text(connection_icon)) {
        return connection_icon;
    }
    return std::nullopt;
}

}  // namespace

void SessionEventAggregator::fold_session_started(const events::SessionStarted& started) {
    SessionData session;
    session.session_id = started.session_id;
    session.connection_id = started.connection_id;
    session.protocol = started.protocol;
    session.created_at = started.timestamp;
    session.domain = started.server_addr;
    if (hooks_detail::has_usable_text(started.method)) {
        session.method = started.method;
    }
    if (hooks_detail::has_usable_text(started.url)) {
        session.url = started.url;
    }
    if (!started.server_addr.empty()) {
        session.server_addr = started.server_addr;
    }
    if (started.parent_session_id) {
        // Facts inherited from the tunnel session this one runs inside.
        auto parent_reader = [&](const SessionData& parent) {
            session.tls = parent.tls;
            session.dns = parent.dns;
            session.proxy = parent.proxy;
            session.downstream_proxy_addr = parent.downstream_proxy_addr;
            if (started.server_addr.empty()) {
                session.server_addr = parent.server_addr;
            }
            utils::logger()->debug("Session {} inheriting from parent {} | tls: {}, timing: {}",
                                   started.session_id, *started.parent_session_id, parent.tls.has_value(),
                                   parent.timing_collector.has_value());
        };
        store_->peek_session(*started.parent_session_id, parent_reader);
    }
    session.timing_collector.emplace(*clock_);
    if (started.started_instant && *started.started_instant < session.timing_collector->start_instant) {
        // The session began before it was announced (its connection's client process was looked up
        // in between): its clock starts where its engine's durations start.
        session.timing_collector->start_instant = *started.started_instant;
    }
    session.parent_session_id = started.parent_session_id;
    session.stream_id = started.stream_id;

    // The usual case, a new session: its connection's facts are read and the record stored in one
    // visit under the connection's lock.
    auto from_connection = [&started](ConnectionData& connection, SessionData& fresh) {
        if (!connection.client_ends_known) {
            connection.client_ends = split_client_addr(connection.client_addr);
            connection.client_ends_known = true;
        }
        auto facts = started_session_facts(connection);
        fresh.client_ip = std::move(facts.client_ip);
        fresh.client_port = std::move(facts.client_port);
        fresh.process_id = std::move(facts.process_id);
        fresh.process_name = std::move(facts.process_name);
        fresh.process_icon_path = started_session_icon(started, std::move(facts.icon));
    };
    if (store_->add_session(started.connection_id, std::move(session), from_connection) !=
        SessionDataStore::AddOutcome::AlreadyHeld) {
        return;
    }

    StartedSessionConnectionFacts facts;
    store_->peek_connection(started.connection_id, [&facts](const ConnectionData& connection) {
        facts = started_session_facts(connection);
    });
    const auto icon = started_session_icon(started, std::move(facts.icon));
    auto change = [&](SessionData& held) {
        held.protocol = started.protocol;
        held.parent_session_id = started.parent_session_id;
        held.stream_id = started.stream_id;
        if (hooks_detail::has_usable_text(started.method)) {
            held.method = started.method;
        }
        if (hooks_detail::has_usable_text(started.url)) {
            held.url = started.url;
        }
        if (icon) {
            held.process_icon_path = icon;
        }
        if (!held.client_ip || hooks_detail::is_blank(*held.client_ip)) {
            held.client_ip = facts.client_ip;
        }
        if (!held.client_port || hooks_detail::is_blank(*held.client_port)) {
            held.client_port = facts.client_port;
        }
    };
    store_->change_session(started.session_id, change);
    utils::logger()->debug("Session {} already exists, updating protocol to {}", started.session_id,
                           started.protocol);
}

}  // namespace kestrow::core
