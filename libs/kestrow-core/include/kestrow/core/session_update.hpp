#pragma once

#include <optional>
#include <string>

#include "kestrow/utils/json_codec.hpp"

namespace kestrow::core {

// The user's marks on one session. A missing key or null leaves that mark unchanged; a null never
// clears a note or colours, only a text replaces them.
struct SessionUpdate {
    std::optional<bool> is_pinned;
    std::optional<bool> is_important;
    std::optional<std::string> note;
    std::optional<std::string> colors;

    // True when no mark is given, so there is nothing to save.
    bool is_empty() const { return !is_pinned && !is_important && !note && !colors; }

    bool operator==(const SessionUpdate&) const = default;
};

// Object or an array of exactly four elements.
constexpr auto json_record(std::type_identity<SessionUpdate>) {
    using U = SessionUpdate;
    using utils::optional_field;
    return utils::JsonRecordDesc{"struct SessionUpdate", optional_field("is_pinned", &U::is_pinned),
                                 optional_field("is_important", &U::is_important),
                                 optional_field("note", &U::note), optional_field("colors", &U::colors)};
}

}  // namespace kestrow::core
