#include <cstdint>
#include <vector>

#include "router/command_call.hpp"

namespace kestrow::commands {

namespace {

// Whether a parameter read, its value dropped.
template <class Read>
std::expected<void, std::string> unbuilt_read_outcome(Read read) {
    if (!read) {
        return std::unexpected(std::move(read.error()));
    }
    return {};
}

template <class T>
std::expected<void, std::string> check_unbuilt_arg(CommandCall& call, std::string_view key,
                                                   const TypeRef& type) {
    if (type.list) {
        if (type.nullable) {
            return unbuilt_read_outcome(call.optional_arg<std::vector<T>>(key));
        }
        return unbuilt_read_outcome(call.arg<std::vector<T>>(key));
    }
    if (type.nullable) {
        return unbuilt_read_outcome(call.optional_arg<T>(key));
    }
    return unbuilt_read_outcome(call.arg<T>(key));
}

// The reader that the built body will use, as far as the parameter's type is known here; a named type
// is only checked for presence.
std::expected<void, std::string> check_unbuilt_json_param(CommandCall& call, const ParamDesc& param) {
    const auto key = camel_case_key(param.name);
    switch (param.type.kind) {
        case TypeKind::Text:
            return check_unbuilt_arg<std::string>(call, key, param.type);
        case TypeKind::Boolean:
            return check_unbuilt_arg<bool>(call, key, param.type);
        case TypeKind::U16:
            return check_unbuilt_arg<std::uint16_t>(call, key, param.type);
        case TypeKind::I32:
            return check_unbuilt_arg<std::int32_t>(call, key, param.type);
        case TypeKind::Bytes: {
            TypeRef bytes = param.type;
            bytes.list = true;
            return check_unbuilt_arg<std::uint8_t>(call, key, bytes);
        }
        case TypeKind::Named:
        case TypeKind::None:
        case TypeKind::Null:
            return check_unbuilt_arg<utils::Json>(call, key, param.type);
    }
    return {};
}

}  // namespace

CommandAnswer run_unbuilt_command(CommandCall& call) {
    for (const ParamDesc& param : call.desc().params) {
        std::expected<void, std::string> read;
        switch (param.kind) {
            case ParamKind::State:
                read = unbuilt_read_outcome(call.state());
                break;
            case ParamKind::AppHandle:
                break;
            case ParamKind::Channel:
                read = unbuilt_read_outcome(call.channel_id(camel_case_key(param.name)));
                break;
            case ParamKind::Json:
                read = check_unbuilt_json_param(call, param);
                break;
        }
        if (!read) {
            return error_answer(std::move(read.error()));
        }
    }
    return error_answer(not_built_message(call.command()));
}

}  // namespace kestrow::commands
