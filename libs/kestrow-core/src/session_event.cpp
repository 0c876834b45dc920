#include "kestrow/core/session_event.hpp"

#include <array>

#include "kestrow/utils/json_describe.hpp"

namespace kestrow::core {
namespace {

constexpr std::array<std::string_view, std::variant_size_v<SessionEvent::Variant>> kTypeNames = {
    "ConnectionAccepted",   "ConnectionClosed",   "SessionStarted",  "SessionCompleted", "TcpConnected",
    "TlsHandshakeComplete", "TlsHandshakeFailed", "ProxySelected",   "DnsResolved",      "RequestReceived",
    "ResponseReceived",     "DataTransferred",    "ServerConnected",
};

template <class W>
void write_event(W& out, const SessionEvent& event) {
    out.begin_object();
    out.key("type");
    out.string(event.type_name());
    out.key("data");
    std::visit([&out](const auto& data) { utils::write_json(out, data); }, event.value);
    out.end_object();
}

}  // namespace

utils::JsonShape json_describe(std::type_identity<SessionEvent>, utils::JsonSchema& schema) {
    return utils::named_shape(schema, "SessionEvent",
                              utils::describe_type_and_data<SessionEvent::Variant>(schema, kTypeNames));
}

std::string_view SessionEvent::type_name() const {
    return kTypeNames[value.index()];
}

std::uint64_t SessionEvent::timestamp() const {
    return std::visit([](const auto& data) { return data.timestamp; }, value);
}

void json_write(utils::JsonTextWriter& out, const SessionEvent& event) {
    write_event(out, event);
}

void json_write(utils::JsonValueBuilder& out, const SessionEvent& event) {
    write_event(out, event);
}

}  // namespace kestrow::core
