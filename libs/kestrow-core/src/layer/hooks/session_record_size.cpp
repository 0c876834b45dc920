#include "kestrow/core/layer/hooks/session_record_size.hpp"

namespace kestrow::core {

namespace {

// What a map node of the standard containers costs beside its key and value.
constexpr std::size_t kRecordSizeNodeOverhead = 48;

// Texts short enough for the string's own buffer take no heap memory. Sizes, not capacities: a copy
// of the record counts the same as the record.
std::size_t record_text_bytes(const std::string& text) {
    return text.size() > 15 ? text.size() + 1 : 0;
}

std::size_t record_text_bytes(const std::optional<std::string>& text) {
    return text ? record_text_bytes(*text) : 0;
}

std::size_t record_texts_bytes(const std::vector<std::string>& texts) {
    std::size_t total = texts.size() * sizeof(std::string);
    for (const auto& text : texts) {
        total += record_text_bytes(text);
    }
    return total;
}

std::size_t record_headers_bytes(const HeaderMap& headers) {
    std::size_t total = 0;
    for (const auto& [name, value] : headers) {
        total += kRecordSizeNodeOverhead + 2 * sizeof(std::string) + record_text_bytes(name) +
                 record_text_bytes(value);
    }
    return total;
}

std::size_t record_body_bytes(const std::optional<std::vector<std::uint8_t>>& body) {
    return body ? body->size() : 0;
}

std::size_t record_tls_leg_bytes(const std::optional<TlsConnectionInfo>& leg) {
    if (!leg) {
        return 0;
    }
    return record_text_bytes(leg->version) + record_text_bytes(leg->cipher) + record_text_bytes(leg->alpn) +
           record_texts_bytes(leg->peer_certificates);
}

std::size_t record_request_bytes(const RequestInfo& request) {
    return record_text_bytes(request.method) + record_text_bytes(request.url) +
           record_headers_bytes(request.headers) + record_text_bytes(request.http_version) +
           record_text_bytes(request.body_storage) + record_text_bytes(request.body_type) +
           record_body_bytes(request.body);
}

std::size_t record_response_bytes(const ResponseInfo& response) {
    return record_text_bytes(response.status_message) + record_headers_bytes(response.headers) +
           record_texts_bytes(response.set_cookies) + record_text_bytes(response.http_version) +
           record_text_bytes(response.body_storage) + record_text_bytes(response.body_type) +
           record_body_bytes(response.body);
}

}  // namespace

std::size_t estimated_record_bytes(const SessionData& s) {
    std::size_t total = sizeof(SessionData) + kRecordSizeNodeOverhead + record_text_bytes(s.session_id) +
                        record_text_bytes(s.connection_id) + record_text_bytes(s.protocol);
    for (const auto* text :
         {&s.domain, &s.method, &s.url, &s.status_message, &s.response_body_type, &s.error_msg, &s.user_agent,
          &s.client_ip, &s.client_port, &s.process_id, &s.process_name, &s.process_icon_path, &s.server_addr,
          &s.downstream_proxy_addr, &s.parent_session_id}) {
        total += record_text_bytes(*text);
    }
    if (s.request) {
        total += record_request_bytes(*s.request);
    }
    if (s.response) {
        total += record_response_bytes(*s.response);
    }
    if (s.response_set_cookies) {
        total += record_texts_bytes(*s.response_set_cookies);
    }
    if (s.tls) {
        total += record_text_bytes(s.tls->sni) + record_text_bytes(s.tls->alpn) +
                 record_tls_leg_bytes(s.tls->client) + record_tls_leg_bytes(s.tls->server);
    }
    for (const auto& rule : s.matched_rules) {
        total += sizeof(rule) + record_text_bytes(rule.rule_id) + record_text_bytes(rule.rule_name) +
                 record_texts_bytes(rule.matched_conditions) + record_text_bytes(rule.action_type);
    }
    return total;
}

}  // namespace kestrow::core
