#pragma once

#include <cstdint>
#include <string>
#include <variant>
#include <vector>

namespace kestrow::core {

// Where a captured body lives: the bytes themselves, a body file, or nowhere.
struct BodyStorage {
    struct Memory {
        std::vector<std::uint8_t> bytes;
        bool operator==(const Memory&) const = default;
    };
    struct File {
        std::string path;
        bool operator==(const File&) const = default;
    };
    struct None {
        bool operator==(const None&) const = default;
    };

    std::variant<None, Memory, File> value;

    static BodyStorage none() { return {}; }
    static BodyStorage memory(std::vector<std::uint8_t> bytes) { return {Memory{std::move(bytes)}}; }
    static BodyStorage file(std::string path) { return {File{std::move(path)}}; }

    bool is_none() const { return std::holds_alternative<None>(value); }
    const Memory* as_memory() const { return std::get_if<Memory>(&value); }
    const File* as_file() const { return std::get_if<File>(&value); }

    bool operator==(const BodyStorage&) const = default;
};

}  // namespace kestrow::core
