#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace kestrow::protocols::http1 {

struct HeaderField {
    std::string name;
    std::string value;

    friend bool operator==(const HeaderField&, const HeaderField&) = default;
};

// The header fields of one HTTP/1 message. Keys are names spelled exactly as received; only
// byte-equal names share an entry (merging repeated fields is the reader's business). Entries keep
// the order in which they were first inserted, so heads go out in the order they came in and tests
// are deterministic. A head holds at most 64 fields, so every operation is a linear walk.
class HeaderMap {
  public:
    using const_iterator = std::vector<HeaderField>::const_iterator;
    using iterator = std::vector<HeaderField>::iterator;

    HeaderMap() = default;
    HeaderMap(std::initializer_list<std::pair<std::string_view, std::string_view>> fields) {
        for (const auto& [name, value] : fields)
            insert(std::string(name), std::string(value));
    }

    const_iterator begin() const noexcept { return fields_.begin(); }
    const_iterator end() const noexcept { return fields_.end(); }
    iterator begin() noexcept { return fields_.begin(); }
    iterator end() noexcept { return fields_.end(); }
    std::size_t size() const noexcept { return fields_.size(); }
    bool empty() const noexcept { return fields_.empty(); }

    // The entry whose name is byte-equal to `name`.
    HeaderField* find(std::string_view name) noexcept;
    const HeaderField* find(std::string_view name) const noexcept;

    // The value of the first entry whose name equals `name` ignoring ASCII case.
    std::optional<std::string_view> get(std::string_view name) const noexcept;
    bool contains_ignoring_case(std::string_view name) const noexcept { return get(name).has_value(); }

    // Inserts an entry, or replaces the value of the byte-equal entry in its place.
    void insert(std::string name, std::string value);

    // Adds an entry at the end for a name the caller knows no entry has (it has just looked or
    // removed it), without searching again.
    void append_absent(std::string name, std::string value) {
        fields_.push_back(HeaderField{std::move(name), std::move(value)});
    }

    // Removes the byte-equal entry; true when there was one.
    bool erase(std::string_view name);

    // Removes every entry whose name equals `name` ignoring ASCII case; returns how many.
    std::size_t remove_ignoring_case(std::string_view name);

    // Removes every entry for which `pred(field)` holds; returns how many.
    template <class Pred>
    std::size_t remove_if(Pred pred) {
        return std::erase_if(fields_, pred);
    }

    friend bool operator==(const HeaderMap&, const HeaderMap&) = default;

  private:
    std::vector<HeaderField> fields_;
};

}  // namespace kestrow::protocols::http1
