#include "kestrow/net/closing_answer.hpp"

#include "kestrow/net/own_listener.hpp"

namespace kestrow::net {

std::array<std::pair<std::string_view, std::string>, 3> ClosingAnswer::fields() const {
    return {{{"Content-Type", "text/plain; charset=utf-8"},
             {"Content-Length", std::to_string(body.size())},
             {"Connection", "close"}}};
}

std::string ClosingAnswer::text() const {
    std::string answer = "HTTP/1.1 ";
    answer += std::to_string(status);
    answer += ' ';
    answer += reason;
    answer += "\r\n";
    for (const auto& [name, value] : fields()) {
        answer += name;
        answer += ": ";
        answer += value;
        answer += "\r\n";
    }
    answer += "\r\n";
    answer += body;
    return answer;
}

ClosingAnswer closing_answer(std::uint16_t status, std::string_view reason, std::string_view text) {
    std::string body(text);
    body += '\n';
    return ClosingAnswer{status, reason, std::move(body)};
}

ClosingAnswer connect_failure_answer(const utils::HttpError& error) {
    if (is_own_listener_refusal(error))
        return own_listener_answer(error);
    return closing_answer(502, "Bad Gateway", "连接上游失败: " + error.to_string());
}

}  // namespace kestrow::net
