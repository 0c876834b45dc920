#include "kestrow/core/lock_info.hpp"

#include <fmt/format.h>

#include <array>
#include <limits>
#include <optional>

#include "kestrow/utils/json_error.hpp"
#include "kestrow/utils/json_unique_keys.hpp"

namespace kestrow::core {
namespace {

using utils::Json;

template <class T>
std::expected<T, std::string> read_lock_number(const Json& value, std::string_view expected) {
    if (value.is_number_unsigned()) {
        const auto number = value.get<std::uint64_t>();
        if (number > std::numeric_limits<T>::max()) {
            return std::unexpected(utils::invalid_value(utils::describe_integer(number), expected).message);
        }
        return static_cast<T>(number);
    }
    if (value.is_number_integer()) {
        return std::unexpected(
            utils::invalid_value(utils::describe_integer(value.get<std::int64_t>()), expected).message);
    }
    return std::unexpected(utils::invalid_type(value, expected).message);
}

std::expected<std::string, std::string> read_lock_text(const Json& value) {
    if (!value.is_string())
        return std::unexpected(utils::invalid_type(value, "a string").message);
    return value.get<std::string>();
}

// Reads the four values, given in field order, into a LockInfo.
std::expected<LockInfo, std::string> lock_info_from_values(const Json& pid, const Json& port,
                                                           const Json& timestamp, const Json& process_type) {
    LockInfo info;
    auto read_pid = read_lock_number<std::uint32_t>(pid, "u32");
    if (!read_pid)
        return std::unexpected(read_pid.error());
    auto read_port = read_lock_number<std::uint16_t>(port, "u16");
    if (!read_port)
        return std::unexpected(read_port.error());
    auto read_time = read_lock_number<std::uint64_t>(timestamp, "u64");
    if (!read_time)
        return std::unexpected(read_time.error());
    auto read_type = read_lock_text(process_type);
    if (!read_type)
        return std::unexpected(read_type.error());
    info.pid = *read_pid;
    info.port = *read_port;
    info.timestamp = *read_time;
    info.process_type = std::move(*read_type);
    return info;
}

}  // namespace

std::expected<std::string, std::string> LockInfo::to_file_text() const {
    std::string quoted_type;
    try {
        quoted_type = Json(process_type).dump();
    } catch (const Json::exception& error) {
        return std::unexpected(std::string(error.what()));
    }
    return fmt::format(
        "{{\n  \"pid\": {},\n  \"port\": {},\n  \"timestamp\": {},\n  \"process_type\": {}\n}}", pid, port,
        timestamp, quoted_type);
}

std::expected<LockInfo, std::string> LockInfo::parse(std::string_view text) {
    const auto document = utils::parse_json_unique_keys(text);
    if (!document)
        return std::unexpected(document.error().message);
    constexpr std::string_view kExpected = "struct LockInfo";
    if (document->is_array()) {
        if (document->size() != 4) {
            return std::unexpected(
                utils::invalid_length(document->size(), utils::expecting_elements(kExpected, 4)).message);
        }
        return lock_info_from_values((*document)[0], (*document)[1], (*document)[2], (*document)[3]);
    }
    if (!document->is_object())
        return std::unexpected(utils::invalid_type(*document, kExpected).message);
    static constexpr std::array<std::string_view, 4> kKeys{"pid", "port", "timestamp", "process_type"};
    for (const auto key : kKeys) {
        if (!document->contains(key))
            return std::unexpected(utils::missing_field(key).message);
    }
    return lock_info_from_values(document->at("pid"), document->at("port"), document->at("timestamp"),
                                 document->at("process_type"));
}

}  // namespace kestrow::core
