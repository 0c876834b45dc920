#include "kestrow/utils/mime.hpp"
#include "kestrow/utils/ascii.hpp"

#include "kestrow/utils/utf8.hpp"

#include <nlohmann/json.hpp>

#include <array>
#include <utility>

namespace kestrow::utils {
namespace {

constexpr std::string_view octet_stream = "application/octet-stream";

constexpr std::array<std::pair<std::string_view, std::string_view>, 60> extension_table{{
    {"txt", "text/plain; charset=utf-8"},
    {"html", "text/html; charset=utf-8"},
    {"htm", "text/html; charset=utf-8"},
    {"css", "text/css; charset=utf-8"},
    {"csv", "text/csv; charset=utf-8"},
    {"xml", "text/xml; charset=utf-8"},
    {"md", "text/markdown; charset=utf-8"},
    {"markdown", "text/markdown; charset=utf-8"},
    {"js", "application/javascript; charset=utf-8"},
    {"mjs", "application/javascript; charset=utf-8"},
    {"ts", "text/typescript; charset=utf-8"},
    {"mts", "text/typescript; charset=utf-8"},
    {"jsx", "text/jsx; charset=utf-8"},
    {"tsx", "text/tsx; charset=utf-8"},
    {"json", "application/json; charset=utf-8"},
    {"jsonld", "application/ld+json; charset=utf-8"},
    {"yaml", "application/x-yaml"},
    {"yml", "application/x-yaml"},
    {"toml", "application/toml"},
    {"wasm", "application/wasm"},
    {"png", "image/png"},
    {"jpg", "image/jpeg"},
    {"jpeg", "image/jpeg"},
    {"gif", "image/gif"},
    {"webp", "image/webp"},
    {"avif", "image/avif"},
    {"svg", "image/svg+xml"},
    {"ico", "image/x-icon"},
    {"bmp", "image/bmp"},
    {"mp3", "audio/mpeg"},
    {"wav", "audio/wav"},
    {"ogg", "audio/ogg"},
    {"aac", "audio/aac"},
    {"m4a", "audio/mp4"},
    {"flac", "audio/flac"},
    {"mp4", "video/mp4"},
    {"webm", "video/webm"},
    {"ogv", "video/ogg"},
    {"avi", "video/x-msvideo"},
    {"mov", "video/quicktime"},
    {"mkv", "video/x-matroska"},
    {"ttf", "font/ttf"},
    {"otf", "font/otf"},
    {"woff", "font/woff"},
    {"woff2", "font/woff2"},
    {"eot", "application/vnd.ms-fontobject"},
    {"zip", "application/zip"},
    {"gz", "application/gzip"},
    {"gzip", "application/gzip"},
    {"tar", "application/x-tar"},
    {"rar", "application/vnd.rar"},
    {"7z", "application/x-7z-compressed"},
    {"bz2", "application/x-bzip2"},
    {"pdf", "application/pdf"},
    {"doc", "application/msword"},
    {"xls", "application/vnd.ms-excel"},
    {"ppt", "application/vnd.ms-powerpoint"},
    {"docx", "application/vnd.openxmlformats-officedocument.wordprocessingml.document"},
    {"xlsx", "application/vnd.openxmlformats-officedocument.spreadsheetml.sheet"},
    {"pptx", "application/vnd.openxmlformats-officedocument.presentationml.presentation"},
}};

// The text after the last "." of the file name; none without a dot or when the only dot leads.
std::optional<std::string> file_extension(const std::filesystem::path& path) {
    const std::string name = path.filename().string();
    if (name == "." || name == "..")
        return std::nullopt;
    const auto dot = name.rfind('.');
    if (dot == std::string::npos || dot == 0)
        return std::nullopt;
    return name.substr(dot + 1);
}

bool is_unicode_white_space(char32_t c) {
    return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
           (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F ||
           c == 0x3000;
}

// Decodes one code point at the start of valid UTF-8 text; returns it and its length in bytes.
std::pair<char32_t, std::size_t> leading_code_point(std::string_view text) {
    const auto lead = static_cast<unsigned char>(text[0]);
    std::size_t width = 1;
    char32_t value = lead;
    if (lead >= 0xF0) {
        width = 4;
        value = lead & 0x07;
    } else if (lead >= 0xE0) {
        width = 3;
        value = lead & 0x0F;
    } else if (lead >= 0xC0) {
        width = 2;
        value = lead & 0x1F;
    }
    if (width > text.size())
        return {0xFFFD, text.size()};
    for (std::size_t i = 1; i < width; ++i)
        value = (value << 6) | (static_cast<unsigned char>(text[i]) & 0x3F);
    return {value, width};
}

std::string_view trim_leading_white_space(std::string_view text) {
    // Only valid UTF-8 is decoded; a bad byte simply ends the white space.
    const auto valid = check_utf8(text);
    const auto decodable = valid ? text : text.substr(0, valid.error().valid_up_to);
    std::size_t position = 0;
    while (position < decodable.size()) {
        const auto [code_point, width] = leading_code_point(decodable.substr(position));
        if (!is_unicode_white_space(code_point))
            break;
        position += width;
    }
    return text.substr(position);
}

}  // namespace

std::string mime_from_extension(std::string_view extension) {
    const std::string lower = to_ascii_lower(extension);
    if (lower.size() < 2 || lower.size() > 8)
        return std::string(octet_stream);
    for (const auto& [known, type] : extension_table) {
        if (known == lower)
            return std::string(type);
    }
    return std::string(octet_stream);
}

std::string resolve_mime_for_file(const std::optional<std::string>& mime, const std::filesystem::path& path,
                                  const MediaTypeDatabase& database) {
    if (mime)
        return *mime;
    const auto extension = file_extension(path);
    if (!extension || !check_utf8(*extension))
        return std::string(octet_stream);
    if (auto type = mime_from_extension(*extension); type != octet_stream)
        return type;
    if (auto type = database.type_for_extension(*extension))
        return std::move(*type);
    return std::string(octet_stream);
}

std::string resolve_mime_for_file(const std::optional<std::string>& mime, const std::filesystem::path& path) {
    return resolve_mime_for_file(mime, path, system_media_type_database());
}

std::string resolve_mime_for_content(const std::optional<std::string>& mime, std::string_view content) {
    if (mime)
        return *mime;
    return guess_text_mime_from_content(content);
}

std::string guess_text_mime_from_content(std::string_view text) {
    const auto start = trim_leading_white_space(text);
    const bool object_like = start.starts_with('{') && start.ends_with('}');
    const bool array_like = start.starts_with('[') && start.ends_with(']');
    // accept() only checks the grammar; it builds no document and never throws.
    if ((object_like || array_like) && nlohmann::json::accept(text))
        return "application/json";
    if (start.starts_with("<!DOCTYPE") || start.starts_with("<html") || start.starts_with("<HTML")) {
        return "text/html";
    }
    if (start.starts_with("<?xml"))
        return "application/xml";
    return "text/plain";
}

}  // namespace kestrow::utils
