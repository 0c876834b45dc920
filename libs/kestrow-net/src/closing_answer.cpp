#include "kestrow/net/closing_answer.hpp"

#include "kestrow/net/own_listener.hpp"

namespace kestrow::net {

std::string closing_answer(std::string_view status, std::string_view text) {
    std::string body(text);
    body += '\n';
    std::string answer = "HTTP/1.1 ";
    answer += status;
    answer += "\r\nContent-Type: text/plain; charset=utf-8\r\nContent-Length: ";
    answer += std::to_string(body.size());
    answer += "\r\nConnection: close\r\n\r\n";
    answer += body;
    return answer;
}

std::string connect_failure_answer(const utils::HttpError& error) {
    if (is_own_listener_refusal(error))
        return own_listener_answer(error);
    return closing_answer("502 Bad Gateway", "连接上游失败: " + error.to_string());
}

}  // namespace kestrow::net
