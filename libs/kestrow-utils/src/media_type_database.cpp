#include "kestrow/utils/media_type_database.hpp"
#include "kestrow/utils/ascii.hpp"

#include <fmt/format.h>

#include <fstream>
#include <sstream>

namespace kestrow::utils {
namespace {

bool is_blank(char c) {
    return c == ' ' || c == '\t' || c == '\r' || c == '\v' || c == '\f';
}

}  // namespace

MimeTypesFile MimeTypesFile::parse(std::string_view text) {
    MimeTypesFile file;
    while (!text.empty()) {
        const auto line_end = text.find('\n');
        auto line = text.substr(0, line_end);
        text.remove_prefix(line_end == std::string_view::npos ? text.size() : line_end + 1);
        if (const auto comment = line.find('#'); comment != std::string_view::npos)
            line = line.substr(0, comment);

        std::string_view type;
        std::size_t i = 0;
        while (i < line.size()) {
            while (i < line.size() && is_blank(line[i]))
                ++i;
            const std::size_t start = i;
            while (i < line.size() && !is_blank(line[i]))
                ++i;
            if (start == i)
                break;
            const auto word = line.substr(start, i - start);
            if (type.empty()) {
                type = word;
            } else {
                file.types_.try_emplace(to_ascii_lower(word), std::string(type));
            }
        }
    }
    return file;
}

std::expected<MimeTypesFile, std::string> MimeTypesFile::load(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in)
        return std::unexpected(fmt::format("cannot open {}", path.string()));
    std::ostringstream content;
    content << in.rdbuf();
    if (in.bad())
        return std::unexpected(fmt::format("cannot read {}", path.string()));
    return parse(content.str());
}

std::optional<std::string> MimeTypesFile::type_for_extension(std::string_view extension) const {
    if (extension.empty())
        return std::nullopt;
    const auto found = types_.find(to_ascii_lower(extension));
    if (found == types_.end())
        return std::nullopt;
    return found->second;
}

const MediaTypeDatabase& system_media_type_database() {
    // A function-local static is initialised exactly once, even with concurrent first callers.
    static const MimeTypesFile database = [] {
        auto loaded = MimeTypesFile::load("/etc/mime.types");
        return loaded ? std::move(*loaded) : MimeTypesFile{};
    }();
    return database;
}

}  // namespace kestrow::utils
