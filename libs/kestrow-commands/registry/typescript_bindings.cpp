#include "kestrow/commands/typescript_bindings.hpp"

#include <set>
#include <string_view>

#include <fmt/format.h>

namespace kestrow::commands {

namespace {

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

std::string render_typescript_bindings(std::span<const CommandDesc> commands) {
    std::set<std::string_view> named;
    for (const CommandDesc& command : commands) {
        collect_named_type(named, command.result);
        for (const ParamDesc& param : command.params) {
            collect_named_type(named, param.type);
        }
    }

    std::string out;
    out += "// Generated at build time from the native command registry. Do not edit.\n\n";
    // The interface defines the named types (their shapes are the JSON the native side writes); a
    // name it lacks fails its type check, so a new record type cannot slip in untyped.
    out += "import type {\n";
    for (const std::string_view name : named) {
        out += fmt::format("    {},\n", name);
    }
    out += "} from \"./types\";\n\n";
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
