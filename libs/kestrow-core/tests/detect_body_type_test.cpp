#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "kestrow/core/layer/hooks/detect_body_type.hpp"

namespace kestrow::core::session_hooks {
namespace {

TEST(DetectBodyType, Table) {
    const struct {
        const char* name;
        HeaderMap headers;
        std::optional<std::string> expected;
    } rows[] = {
        {"no headers", {}, std::nullopt},
        {"no content type", {{"accept", "application/json"}}, std::nullopt},
        {"upper-case json with charset", {{"Content-Type", "APPLICATION/JSON; charset=utf-8"}}, "json"},
        {"all-caps key", {{"CONTENT-TYPE", "text/plain"}}, "text"},
        {"first letter only upper case is not found", {{"Content-type", "text/html"}}, std::nullopt},
        {"problem+json is binary", {{"content-type", "application/problem+json"}}, "binary"},
        {"xhtml+xml is binary", {{"content-type", "application/xhtml+xml"}}, "binary"},
        {"application/xml", {{"content-type", "application/xml"}}, "xml"},
        {"text/xml beats text", {{"content-type", "text/xml"}}, "xml"},
        {"text/html beats text", {{"content-type", "text/html; charset=utf-8"}}, "html"},
        {"text/css is text", {{"content-type", "text/css"}}, "text"},
        {"event stream is text", {{"content-type", "text/event-stream"}}, "text"},
        {"form", {{"content-type", "application/x-www-form-urlencoded"}}, "form"},
        {"multipart", {{"content-type", "multipart/form-data; boundary=x"}}, "multipart"},
        {"octet stream", {{"content-type", "application/octet-stream"}}, "binary"},
        {"image", {{"content-type", "image/png"}}, "image"},
        {"video", {{"content-type", "video/mp4"}}, "video"},
        {"audio", {{"content-type", "audio/ogg"}}, "audio"},
        {"empty value", {{"content-type", ""}}, "binary"},
        {"first match in table order", {{"content-type", "application/json; profile=image/png"}}, "json"},
        {"lower-case key wins over title case",
         {{"content-type", "image/gif"}, {"Content-Type", "text/plain"}},
         "image"},
    };
    for (const auto& row : rows) {
        EXPECT_EQ(detect_body_type(row.headers), row.expected) << row.name;
    }
}

}  // namespace
}  // namespace kestrow::core::session_hooks
