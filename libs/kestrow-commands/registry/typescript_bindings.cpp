#include "kestrow/commands/typescript_bindings.hpp"

#include <algorithm>
#include <set>
#include <string_view>

#include <fmt/format.h>

namespace kestrow::commands {

namespace {

bool is_plain_identifier(std::string_view key) {
    if (key.empty() || (key.front() >= '0' && key.front() <= '9')) {
        return false;
    }
    return std::ranges::all_of(key, [](char c) {
        return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' ||
               c == '$';
    });
}

std::string typescript_string(std::string_view text) {
    std::string out = "\"";
    for (const char c : text) {
        if (c == '"' || c == '\\') {
            out.push_back('\\');
        }
        out.push_back(c);
    }
    out.push_back('"');
    return out;
}

std::string one_line_object(const utils::JsonShape& shape, int indent);

std::string object_body(const utils::JsonShape& shape, int indent) {
    const std::string inner(static_cast<std::size_t>(indent + 1) * 4, ' ');
    std::string out = "{\n";
    for (const auto& [key, field] : shape.fields) {
        // A key with a default may be left out by whoever writes the record for the native side.
        const bool may_be_omitted = field.kind == utils::JsonShapeKind::Omissible;
        out += fmt::format("{}{}{}: {};\n", inner, is_plain_identifier(key) ? key : typescript_string(key),
                           may_be_omitted ? "?" : "",
                           typescript_type_of(may_be_omitted ? field.items.front() : field, indent + 1));
    }
    out += std::string(static_cast<std::size_t>(indent) * 4, ' ') + "}";
    return out;
}

// A small object as a part of an intersection: { type: "modify_request" }.
std::string one_line_object(const utils::JsonShape& shape, int indent) {
    std::string out = "{";
    for (const auto& [key, field] : shape.fields) {
        out += fmt::format("{} {}: {}", out.size() == 1 ? "" : ";",
                           is_plain_identifier(key) ? key : typescript_string(key),
                           typescript_type_of(field, indent));
    }
    return out + " }";
}

}  // namespace

std::string typescript_type_of(const utils::JsonShape& shape, int indent) {
    using utils::JsonShapeKind;
    switch (shape.kind) {
        case JsonShapeKind::Any:
            return "unknown";
        case JsonShapeKind::Null:
            return "null";
        case JsonShapeKind::Boolean:
            return "boolean";
        case JsonShapeKind::Integer:
            return "number";
        case JsonShapeKind::String:
            return "string";
        case JsonShapeKind::Literal:
            return typescript_string(shape.text);
        case JsonShapeKind::Named:
            return shape.text;
        case JsonShapeKind::Nullable:
            return typescript_type_of(shape.items.front(), indent) + " | null";
        case JsonShapeKind::Array: {
            const auto item = typescript_type_of(shape.items.front(), indent);
            const bool simple =
                is_plain_identifier(item) || shape.items.front().kind == JsonShapeKind::Object;
            return simple ? item + "[]" : fmt::format("Array<{}>", item);
        }
        case JsonShapeKind::Map:
            return fmt::format("Record<string, {}>", typescript_type_of(shape.items.front(), indent));
        case JsonShapeKind::Object:
            return object_body(shape, indent);
        case JsonShapeKind::Omissible:
            return typescript_type_of(shape.items.front(), indent);
        case JsonShapeKind::Tuple: {
            std::string out = "[";
            for (const auto& element : shape.items) {
                out += out.size() == 1 ? "" : ", ";
                out += typescript_type_of(element, indent);
            }
            return out + "]";
        }
        case JsonShapeKind::Both: {
            std::string out;
            for (const auto& part : shape.items) {
                out += out.empty() ? "" : " & ";
                out += part.kind == JsonShapeKind::Object ? one_line_object(part, indent)
                                                          : typescript_type_of(part, indent);
            }
            return out;
        }
        case JsonShapeKind::Union: {
            std::string out;
            for (const auto& alternative : shape.items) {
                out += out.empty() ? "" : " | ";
                out += typescript_type_of(alternative, indent);
            }
            return out;
        }
    }
    return "unknown";
}

namespace {

void render_typescript_record(std::string& out, const std::string& name, const utils::JsonShape& shape) {
    if (shape.kind == utils::JsonShapeKind::Object) {
        out += fmt::format("export interface {} {}\n\n", name, object_body(shape, 0));
    } else if (shape.kind == utils::JsonShapeKind::Union && !shape.items.empty() &&
               shape.items.front().kind == utils::JsonShapeKind::Object) {
        out += fmt::format("export type {} =\n", name);
        for (const auto& alternative : shape.items) {
            out += fmt::format("    | {}\n", typescript_type_of(alternative, 1));
        }
        out.back() = ';';
        out += "\n\n";
    } else {
        out += fmt::format("export type {} = {};\n\n", name, typescript_type_of(shape, 0));
    }
}

std::string typescript_type_of(const TypeRef& type) {
    std::string base;
    switch (type.kind) {
        case TypeKind::None:
        case TypeKind::Null:
            return "null";
        case TypeKind::Text:
            base = "string";
            break;
        case TypeKind::Boolean:
            base = "boolean";
            break;
        case TypeKind::U16:
        case TypeKind::I32:
            base = "number";
            break;
        case TypeKind::Bytes:
            base = "number[]";
            break;
        case TypeKind::Named:
            base = std::string(type.name);
            break;
    }
    if (type.list) {
        base += "[]";
    }
    if (type.nullable) {
        base += " | null";
    }
    return base;
}

void collect_named_type(std::set<std::string_view>& names, const TypeRef& type) {
    if (type.kind == TypeKind::Named) {
        names.insert(type.name);
    }
}

// A parameter may be left out when it and every JSON parameter after it is optional.
bool typescript_param_may_be_omitted(std::span<const ParamDesc> params, std::size_t index) {
    for (std::size_t i = index; i < params.size(); ++i) {
        if (params[i].kind == ParamKind::Json && !params[i].type.nullable) {
            return false;
        }
        if (params[i].kind == ParamKind::Channel) {
            return false;
        }
    }
    return true;
}

void render_typescript_command(std::string& out, const CommandDesc& command) {
    std::string signature;
    std::string args;
    for (std::size_t i = 0; i < command.params.size(); ++i) {
        const ParamDesc& param = command.params[i];
        if (param.kind == ParamKind::State || param.kind == ParamKind::AppHandle) {
            continue;
        }
        const auto key = camel_case_key(param.name);
        const auto type = param.kind == ParamKind::Channel
                              ? fmt::format("EventChannel<{}>", typescript_type_of(param.type))
                              : typescript_type_of(param.type);
        const bool optional = param.kind == ParamKind::Json && param.type.nullable;
        if (!signature.empty()) {
            signature += ", ";
            args += ", ";
        }
        signature += fmt::format(
            "{}{}: {}", key, optional && typescript_param_may_be_omitted(command.params, i) ? "?" : "", type);
        args += optional ? fmt::format("{}: {} ?? null", key, key) : key;
    }
    if (!command.doc.empty()) {
        out += fmt::format("    /** {} */\n", command.doc);
    }
    const auto payload = args.empty() ? std::string("{}") : fmt::format("{{ {} }}", args);
    out += fmt::format("    {}: ({}): Promise<{}> =>\n        transport.invoke<{}>(\"{}\", {}),\n",
                       camel_case_key(command.name), signature, typescript_type_of(command.result),
                       typescript_type_of(command.result), command.name, payload);
}

}  // namespace

std::string render_typescript_bindings(std::span<const CommandDesc> commands,
                                       const utils::JsonSchema& records) {
    std::set<std::string_view> named;
    for (const CommandDesc& command : commands) {
        collect_named_type(named, command.result);
        for (const ParamDesc& param : command.params) {
            collect_named_type(named, param.type);
        }
    }

    std::string out;
    out +=
        "// Generated at build time from the native command registry and the descriptions of the native\n"
        "// record writers. Do not edit.\n\n";
    // Named types without a described writer come from the interface's hand-written types; a name it
    // lacks fails its type check, so a new record type cannot slip in untyped.
    out += "import type {\n";
    for (const std::string_view name : named) {
        if (records.find(name) == nullptr) {
            out += fmt::format("    {},\n", name);
        }
    }
    out += "} from \"./types\";\n\n";
    out +=
        "// The records the native side reads and writes. It writes every key (absent values are null); a "
        "key\n"
        "// marked optional has a default when it reads the record and may be left out.\n\n";
    for (const auto& [name, shape] : records.named()) {
        render_typescript_record(out, name, shape);
    }
    out +=
        "/** Carries one command to the native side and brings back its one answer (errors reject with the "
        "text). */\n";
    out += "export interface CommandTransport {\n";
    out += "    invoke<T>(command: string, args: Record<string, unknown>): Promise<T>;\n";
    out += "}\n\n";
    out += "/** A channel the interface opened; it is sent as its \"__CHANNEL__:N\" token. */\n";
    out += "export interface EventChannel<T> {\n";
    out += "    toJSON(): string;\n";
    out += "    readonly valueType?: T;\n";
    out += "}\n\n";
    out += "/** Commands that run inline on the native side. */\n";
    out += "export const inlineCommands: readonly string[] = [";
    bool first = true;
    for (const CommandDesc& command : commands) {
        if (!command.is_async) {
            out += fmt::format("{}\"{}\"", first ? "" : ", ", command.name);
            first = false;
        }
    }
    out += "];\n\n";
    out += "export const commandNames = [\n";
    for (const CommandDesc& command : commands) {
        out += fmt::format("    \"{}\",\n", command.name);
    }
    out += "] as const;\n\n";
    out += "export function createCommands(transport: CommandTransport) {\n    return {\n";
    for (const CommandDesc& command : commands) {
        render_typescript_command(out, command);
    }
    out += "    };\n}\n\nexport type Commands = ReturnType<typeof createCommands>;\n";
    return out;
}

}  // namespace kestrow::commands
