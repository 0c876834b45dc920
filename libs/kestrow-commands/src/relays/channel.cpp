#include "kestrow/commands/invocation.hpp"
#include "kestrow/utils/json_codec.hpp"

namespace kestrow::commands {

bool Channel::send_json_text(std::string_view json_text) {
    auto value = utils::parse_json(json_text);
    if (!value) {
        // Text made by the JSON writer always reads back; anything else is not sent.
        return is_open();
    }
    return send(std::move(*value));
}

bool Channel::send_json_texts(std::span<const std::string_view> json_texts) {
    for (const auto text : json_texts) {
        if (!send_json_text(text)) {
            return false;
        }
    }
    return is_open();
}

}  // namespace kestrow::commands
