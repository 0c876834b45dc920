#include "kestrow/rules/forward_engine/forward_request_info.hpp"

#include <fmt/format.h>

#include "kestrow/utils/url.hpp"

namespace kestrow::rules::forward_engine {

ForwardRequestInfo ForwardRequestInfo::create(std::string scheme, std::string host,
                                              std::optional<std::uint16_t> port,
                                              std::string_view path_and_query,
                                              std::map<std::string, std::string> headers) {
    ForwardRequestInfo info;
    info.scheme = std::move(scheme);
    info.host = std::move(host);
    info.port = port;
    info.headers = std::move(headers);
    const auto question = path_and_query.find('?');
    if (question == std::string_view::npos) {
        info.path = std::string(path_and_query);
        return info;
    }
    info.path = std::string(path_and_query.substr(0, question));
    std::string_view rest = path_and_query.substr(question + 1);
    while (true) {
        const auto amp = rest.find('&');
        const std::string_view piece = rest.substr(0, amp);
        const auto eq = piece.find('=');
        std::string name(piece.substr(0, eq));
        std::string value = eq == std::string_view::npos ? std::string() : std::string(piece.substr(eq + 1));
        info.query.insert_or_assign(std::move(name), std::move(value));
        if (amp == std::string_view::npos) {
            break;
        }
        rest.remove_prefix(amp + 1);
    }
    return info;
}

utils::Result<ForwardRequestInfo> ForwardRequestInfo::from_url(std::string_view url) {
    auto parsed = utils::Url::parse(url);
    if (!parsed) {
        return std::unexpected(
            utils::HttpError::InvalidHttpRequest(fmt::format("Failed to parse URL: {}", parsed.error())));
    }
    ForwardRequestInfo info;
    info.scheme = parsed->scheme();
    info.host = parsed->host();
    info.port = parsed->port();
    info.path = parsed->path();
    if (const auto& query = parsed->query()) {
        for (auto& [name, value] : utils::parse_form_urlencoded(*query)) {
            info.query.insert_or_assign(std::move(name), std::move(value));
        }
    }
    return info;
}

ForwardRequestInfo ForwardRequestInfo::with_method(std::string new_method) && {
    method = std::move(new_method);
    return std::move(*this);
}

ForwardRequestInfo ForwardRequestInfo::with_method(std::string new_method) const& {
    ForwardRequestInfo copy = *this;
    copy.method = std::move(new_method);
    return copy;
}

}  // namespace kestrow::rules::forward_engine
