// Strict reading of config.yaml into AppConfig. yaml-cpp is lenient where the file must not be: it
// keeps duplicate keys and reads "yes"/"on" as booleans. So scalars are resolved here by the YAML 1.2
// core schema and every mapping is checked for repeated keys before it is read.

#include <yaml-cpp/yaml.h>

#include <fmt/format.h>

#include <array>
#include <functional>
#include <limits>
#include <optional>
#include <set>
#include <span>
#include <string>

#include "kestrow/platform/app_config.hpp"
#include "kestrow/utils/parse_int.hpp"

namespace kestrow::platform {
namespace {

using ParseResult = std::expected<void, std::string>;

enum class ScalarKind { Null, Bool, Int, Float, String };

bool all_of(std::string_view text, bool (*pred)(char)) {
    for (const char c : text) {
        if (!pred(c))
            return false;
    }
    return true;
}
bool is_dec(char c) {
    return c >= '0' && c <= '9';
}
bool is_oct(char c) {
    return c >= '0' && c <= '7';
}
bool is_hex(char c) {
    return is_dec(c) || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}

bool looks_int(std::string_view text) {
    if (text.starts_with("0x"))
        return text.size() > 2 && all_of(text.substr(2), is_hex);
    if (text.starts_with("0o"))
        return text.size() > 2 && all_of(text.substr(2), is_oct);
    if (!text.empty() && (text.front() == '-' || text.front() == '+'))
        text.remove_prefix(1);
    return !text.empty() && all_of(text, is_dec);
}

bool looks_float(std::string_view text) {
    static constexpr std::array<std::string_view, 9> kSpecial{".inf",  ".Inf", ".INF", "-.inf", "-.Inf",
                                                              "-.INF", ".nan", ".NaN", ".NAN"};
    for (const auto special : kSpecial) {
        if (text == special || (text.size() == special.size() + 1 && text.front() == '+' &&
                                text.substr(1) == special && special.front() == '.')) {
            return true;
        }
    }
    if (!text.empty() && (text.front() == '-' || text.front() == '+'))
        text.remove_prefix(1);
    std::size_t i = 0;
    std::size_t digits = 0;
    while (i < text.size() && is_dec(text[i]))
        ++i, ++digits;
    if (i < text.size() && text[i] == '.') {
        ++i;
        while (i < text.size() && is_dec(text[i]))
            ++i, ++digits;
    }
    if (digits == 0)
        return false;
    if (i < text.size() && (text[i] == 'e' || text[i] == 'E')) {
        ++i;
        if (i < text.size() && (text[i] == '-' || text[i] == '+'))
            ++i;
        const auto exponent_start = i;
        while (i < text.size() && is_dec(text[i]))
            ++i;
        if (i == exponent_start)
            return false;
    }
    return i == text.size();
}

ScalarKind resolve(const YAML::Node& node) {
    if (node.IsNull())
        return ScalarKind::Null;
    // Quoted scalars and explicit string tags are always text.
    const auto& tag = node.Tag();
    if (tag == "!" || tag == "tag:yaml.org,2002:str")
        return ScalarKind::String;
    const auto& text = node.Scalar();
    if (text == "true" || text == "True" || text == "TRUE" || text == "false" || text == "False" ||
        text == "FALSE") {
        return ScalarKind::Bool;
    }
    if (looks_int(text))
        return ScalarKind::Int;
    if (looks_float(text))
        return ScalarKind::Float;
    return ScalarKind::String;
}

std::string position(const YAML::Node& node) {
    const auto mark = node.Mark();
    if (mark.is_null())
        return {};
    return fmt::format(" at line {} column {}", mark.line + 1, mark.column + 1);
}

std::string found_description(const YAML::Node& node) {
    switch (node.Type()) {
        case YAML::NodeType::Sequence:
            return "sequence";
        case YAML::NodeType::Map:
            return "map";
        case YAML::NodeType::Null:
        case YAML::NodeType::Undefined:
            return "null";
        case YAML::NodeType::Scalar:
            break;
    }
    switch (resolve(node)) {
        case ScalarKind::Null:
            return "null";
        case ScalarKind::Bool:
            return fmt::format("boolean `{}`", node.Scalar());
        case ScalarKind::Int:
            return fmt::format("integer `{}`", node.Scalar());
        case ScalarKind::Float:
            return fmt::format("floating point `{}`", node.Scalar());
        case ScalarKind::String:
            break;
    }
    return fmt::format("string \"{}\"", node.Scalar());
}

std::string prefixed(std::string_view path, std::string message) {
    return path.empty() ? message : fmt::format("{}: {}", path, message);
}

std::unexpected<std::string> invalid_type(std::string_view path, const YAML::Node& node,
                                          std::string_view expected) {
    return std::unexpected(prefixed(path, fmt::format("invalid type: {}, expected {}{}",
                                                      found_description(node), expected, position(node))));
}

ParseResult read_text(const YAML::Node& node, std::string_view path, std::string& out) {
    if (!node.IsScalar() || resolve(node) != ScalarKind::String)
        return invalid_type(path, node, "a string");
    out = node.Scalar();
    return {};
}

ParseResult read_bool(const YAML::Node& node, std::string_view path, bool& out) {
    if (!node.IsScalar() || resolve(node) != ScalarKind::Bool)
        return invalid_type(path, node, "a boolean");
    out = node.Scalar().front() == 't' || node.Scalar().front() == 'T';
    return {};
}

template <class T>
ParseResult read_unsigned(const YAML::Node& node, std::string_view path, T& out) {
    constexpr std::string_view kExpected = sizeof(T) == 4 ? "u32" : "u64";
    if (!node.IsScalar() || resolve(node) != ScalarKind::Int)
        return invalid_type(path, node, kExpected);
    std::string_view text = node.Scalar();
    unsigned radix = 10;
    if (text.starts_with("0x")) {
        radix = 16;
        text.remove_prefix(2);
    } else if (text.starts_with("0o")) {
        radix = 8;
        text.remove_prefix(2);
    }
    const auto value = text.starts_with('-') ? std::expected<T, std::string>(std::unexpected(std::string()))
                                             : utils::parse_integer<T>(text, radix);
    if (!value) {
        return std::unexpected(prefixed(path, fmt::format("invalid value: integer `{}`, expected {}{}",
                                                          node.Scalar(), kExpected, position(node))));
    }
    out = *value;
    return {};
}

// One key of a section and how to read its value into the section.
template <class Section>
struct Field {
    std::string_view key;
    std::function<ParseResult(const YAML::Node&, std::string_view, Section&)> read;
};

template <class Section>
Field<Section> text_field(std::string_view key, std::string Section::*member) {
    return {key, [member](const YAML::Node& n, std::string_view p, Section& s) {
                return read_text(n, p, s.*member);
            }};
}
template <class Section>
Field<Section> bool_field(std::string_view key, bool Section::*member) {
    return {key, [member](const YAML::Node& n, std::string_view p, Section& s) {
                return read_bool(n, p, s.*member);
            }};
}
template <class Section, class T>
Field<Section> unsigned_field(std::string_view key, T Section::*member) {
    return {key, [member](const YAML::Node& n, std::string_view p, Section& s) {
                return read_unsigned(n, p, s.*member);
            }};
}

// A key given twice in one mapping is an error, whatever the key.
ParseResult check_duplicates(const YAML::Node& map, std::string_view path) {
    std::set<std::string> seen;
    for (auto it = map.begin(); it != map.end(); ++it) {
        if (!it->first.IsScalar())
            continue;
        if (!seen.insert(it->first.Scalar()).second) {
            return std::unexpected(prefixed(
                path, fmt::format("duplicate field `{}`{}", it->first.Scalar(), position(it->first))));
        }
    }
    return {};
}

template <class Section>
ParseResult read_struct(const YAML::Node& node, std::string_view path, std::string_view struct_name,
                        std::span<const Field<Section>> fields, Section& out) {
    if (!node.IsMap())
        return invalid_type(path, node, fmt::format("struct {}", struct_name));
    if (auto checked = check_duplicates(node, path); !checked)
        return checked;
    for (auto it = node.begin(); it != node.end(); ++it) {
        if (!it->first.IsScalar())
            continue;  // such a key can never name a field
        const auto& key = it->first.Scalar();
        for (const auto& field : fields) {
            if (field.key != key)
                continue;
            const auto field_path = path.empty() ? key : fmt::format("{}.{}", path, key);
            if (auto read = field.read(it->second, field_path, out); !read)
                return read;
        }
    }
    return {};
}

template <class Section>
ParseResult read_section(const YAML::Node& node, std::string_view path, std::string_view struct_name,
                         std::span<const Field<Section>> fields, Section& out) {
    // "database:" with nothing after the colon means the whole section's defaults.
    if (node.IsNull())
        return {};
    return read_struct(node, path, struct_name, fields, out);
}

const std::array<Field<DatabaseConfig>, 4>& database_fields() {
    static const std::array<Field<DatabaseConfig>, 4> fields{
        text_field("filename", &DatabaseConfig::filename),
        unsigned_field("pool_max_size", &DatabaseConfig::pool_max_size),
        unsigned_field("connection_timeout_secs", &DatabaseConfig::connection_timeout_secs),
        bool_field("run_migrations", &DatabaseConfig::run_migrations),
    };
    return fields;
}

const std::array<Field<LoggingConfig>, 9>& logging_fields() {
    static const std::array<Field<LoggingConfig>, 9> fields{
        text_field("level", &LoggingConfig::level),
        text_field("filename", &LoggingConfig::filename),
        bool_field("console_output", &LoggingConfig::console_output),
        bool_field("file_ansi", &LoggingConfig::file_ansi),
        bool_field("console_ansi", &LoggingConfig::console_ansi),
        text_field("rotation", &LoggingConfig::rotation),
        unsigned_field("max_log_files", &LoggingConfig::max_log_files),
        bool_field("show_file", &LoggingConfig::show_file),
        bool_field("show_line_number", &LoggingConfig::show_line_number),
    };
    return fields;
}

const std::array<Field<DirectoriesConfig>, 4>& directories_fields() {
    static const std::array<Field<DirectoriesConfig>, 4> fields{
        text_field("base_dir", &DirectoriesConfig::base_dir),
        text_field("db_subdir", &DirectoriesConfig::db_subdir),
        text_field("logs_subdir", &DirectoriesConfig::logs_subdir),
        text_field("certs_subdir", &DirectoriesConfig::certs_subdir),
    };
    return fields;
}

const std::array<Field<AppConfig>, 3>& app_fields() {
    static const std::array<Field<AppConfig>, 3> fields{
        Field<AppConfig>{"database",
                         [](const YAML::Node& n, std::string_view p, AppConfig& c) {
                             return read_section<DatabaseConfig>(n, p, "DatabaseConfig", database_fields(),
                                                                 c.database);
                         }},
        Field<AppConfig>{"logging",
                         [](const YAML::Node& n, std::string_view p, AppConfig& c) {
                             return read_section<LoggingConfig>(n, p, "LoggingConfig", logging_fields(),
                                                                c.logging);
                         }},
        Field<AppConfig>{"directories",
                         [](const YAML::Node& n, std::string_view p, AppConfig& c) {
                             return read_section<DirectoriesConfig>(n, p, "DirectoriesConfig",
                                                                    directories_fields(), c.directories);
                         }},
    };
    return fields;
}

}  // namespace

std::expected<AppConfig, std::string> AppConfig::parse(std::string_view yaml_text) {
    std::vector<YAML::Node> documents;
    try {
        documents = YAML::LoadAll(std::string(yaml_text));
    } catch (const YAML::Exception& error) {
        std::string text = error.what();
        if (text.starts_with("yaml-cpp: "))
            text.erase(0, 10);
        return std::unexpected(std::move(text));
    }
    if (documents.empty())
        return std::unexpected(std::string("the file holds no YAML document"));
    if (documents.size() > 1) {
        return std::unexpected(
            fmt::format("the file holds {} YAML documents; only one is allowed", documents.size()));
    }
    AppConfig config;
    try {
        if (auto read = read_struct<AppConfig>(documents.front(), "", "AppConfig", app_fields(), config);
            !read) {
            return std::unexpected(std::move(read.error()));
        }
    } catch (const YAML::Exception& error) {
        return std::unexpected(std::string(error.what()));
    }
    return config;
}

}  // namespace kestrow::platform
