#pragma once

#include <span>
#include <string>
#include <string_view>

// The description of every command the interface can invoke: the contract from which the interface's
// typed bindings are generated. Plain constant data; dispatch does not consult it.
namespace kestrow::commands {

// Where a parameter's value comes from.
enum class ParamKind {
    State,      // the application state, injected; never read from the payload
    AppHandle,  // the application handle, injected; never read from the payload
    Channel,    // a channel token in the payload, bound to the invoking window
    Json,       // the payload member under the parameter's camelCase key
};

// The shape of a parameter's or a result's value.
enum class TypeKind {
    None,     // injected parameters
    Null,     // a result without a value
    Text,     // JSON string
    Boolean,  // JSON boolean
    U16,      // 16-bit unsigned integer
    I32,      // 32-bit signed integer
    Bytes,    // JSON array of integers 0 to 255
    Named,    // a named record, enumeration or union (`name`)
};

struct TypeRef {
    TypeKind kind = TypeKind::None;
    std::string_view name{};  // the named type's name, for TypeKind::Named
    bool list = false;        // a list of the type
    bool nullable = false;    // optional parameter, or a result that may be null
};

struct ParamDesc {
    std::string_view name;  // snake case, as declared ("session_id")
    ParamKind kind = ParamKind::Json;
    TypeRef type{};  // for a channel: the type of the values it carries
};

struct CommandDesc {
    std::string_view name;
    std::string_view module;  // the command module: "proxy", "session", "launch", ...
    bool is_async = true;     // false for the few commands that run inline
    std::span<const ParamDesc> params;
    TypeRef result;  // the error is always a text
    std::string_view doc;
};

// All commands, in registry order.
std::span<const CommandDesc> command_registry();

// The command of this exact name, or nullptr.
const CommandDesc* find_command_desc(std::string_view name);

// "sessionId" for "session_id": the payload key of a parameter.
std::string camel_case_key(std::string_view snake_name);

}  // namespace kestrow::commands
