#include <gtest/gtest.h>

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "kestrow/utils/json_written_form.hpp"

namespace written_sample {

struct Leg {
    std::optional<std::string> name;
    std::vector<std::string> tags;
    bool operator==(const Leg&) const = default;
};
constexpr auto json_record(std::type_identity<Leg>) {
    return kestrow::utils::JsonRecordDesc{"struct Leg", kestrow::utils::optional_field("name", &Leg::name),
                                          kestrow::utils::defaulted_field("tags", &Leg::tags)};
}

struct Trip {
    std::uint16_t port{0};
    std::int32_t offset{0};
    std::optional<std::uint64_t> at;
    bool done{false};
    std::optional<Leg> leg;
    bool operator==(const Trip&) const = default;
};
constexpr auto json_record(std::type_identity<Trip>) {
    using kestrow::utils::optional_field;
    using kestrow::utils::required_field;
    return kestrow::utils::JsonRecordDesc{"struct Trip",
                                          required_field("port", &Trip::port),
                                          required_field("offset", &Trip::offset),
                                          optional_field("at", &Trip::at),
                                          required_field("done", &Trip::done),
                                          optional_field("leg", &Trip::leg)};
}

}  // namespace written_sample

namespace kestrow::utils {
namespace {

using Headers = std::map<std::string, std::string>;
using written_sample::Trip;

struct WrittenCase {
    const char* name;
    std::string_view text;
    bool written;
};

// Whether the text is the writer's own form; when it is, reading and writing it again gives it back
// unchanged, and when a text that reads fine is not, writing what it reads gives other bytes.
template <class T>
void check_cases(std::span<const WrittenCase> cases) {
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(is_written_json<T>(c.text), c.written);
        const auto read = read_json_text<T>(c.text);
        if (c.written) {
            ASSERT_TRUE(read.has_value());
            EXPECT_EQ(to_json_text(*read), c.text);
        } else if (read) {
            EXPECT_NE(to_json_text(*read), c.text);
        }
    }
}

constexpr WrittenCase kHeaderCases[] = {
    {"empty map", "{}", true},
    {"keys in order", R"({"Accept":"*/*","Host":"a.test","accept":"x"})", true},
    {"unicode kept as it is", "{\"x\":\"caf\xC3\xA9 \xF0\x9F\x98\x80\"}", true},
    {"short escapes", R"({"a":"q\"b\\n\nr\rt\tb\bf\f"})", true},
    {"control character as \\u00xx", R"({"a":"\u0001\u001f"})", true},
    {"delete character raw", "{\"a\":\"\x7f\"}", true},
    {"keys out of order", R"({"b":"1","a":"2"})", false},
    {"key given twice", R"({"a":"1","a":"2"})", false},
    {"space after colon", R"({"a": "1"})", false},
    {"space between members", R"({"a":"1", "b":"2"})", false},
    {"escaped slash", R"({"a":"\/"})", false},
    {"unicode escape of a printable character", R"({"a":"\u0041"})", false},
    {"upper-case hex escape", R"({"a":"\u001F"})", false},
    {"long form of a short escape", R"({"a":"\u000a"})", false},
    {"escaped non-ASCII", R"({"a":"\u00e9"})", false},
    {"raw control character", "{\"a\":\"\x01\"}", false},
    {"invalid UTF-8", "{\"a\":\"\xff\"}", false},
    {"number value", R"({"a":1})", false},
    {"truncated", R"({"a":"1")", false},
    {"trailing space", R"({"a":"1"} )", false},
    {"not JSON", "Host: a.test", false},
    {"empty text", "", false},
};

TEST(JsonWrittenForm, StringMaps) {
    check_cases<Headers>(kHeaderCases);
}

constexpr WrittenCase kRecordCases[] = {
    {"all present",
     R"({"port":443,"offset":-12,"at":1700000000000,"done":true,"leg":{"name":"x","tags":["a"]}})", true},
    {"absent values null", R"({"port":0,"offset":0,"at":null,"done":false,"leg":null})", true},
    {"widest values",
     R"({"port":65535,"offset":-2147483648,"at":18446744073709551615,"done":false,"leg":null})", true},
    {"port out of range", R"({"port":65536,"offset":0,"at":null,"done":false,"leg":null})", false},
    {"offset below range", R"({"port":0,"offset":-2147483649,"at":null,"done":false,"leg":null})", false},
    {"beyond 64 bits", R"({"port":0,"offset":0,"at":18446744073709551616,"done":false,"leg":null})", false},
    {"negative unsigned", R"({"port":-1,"offset":0,"at":null,"done":false,"leg":null})", false},
    {"leading zero", R"({"port":08,"offset":0,"at":null,"done":false,"leg":null})", false},
    {"minus zero", R"({"port":0,"offset":-0,"at":null,"done":false,"leg":null})", false},
    {"fraction", R"({"port":1.0,"offset":0,"at":null,"done":false,"leg":null})", false},
    {"exponent", R"({"port":0,"offset":0,"at":1e3,"done":false,"leg":null})", false},
    {"keys in another order", R"({"offset":0,"port":0,"at":null,"done":false,"leg":null})", false},
    {"optional key left out", R"({"port":0,"offset":0,"done":false,"leg":null})", false},
    {"unknown key", R"({"port":0,"offset":0,"at":null,"done":false,"leg":null,"extra":1})", false},
    {"nested record missing its list", R"({"port":0,"offset":0,"at":null,"done":false,"leg":{"name":null}})",
     false},
    {"array form", R"([0,0,null,false,null])", false},
    {"null", "null", false},
};

TEST(JsonWrittenForm, Records) {
    check_cases<Trip>(kRecordCases);
}

constexpr WrittenCase kListCases[] = {
    {"empty list", "[]", true},
    {"two items", R"(["a","b"])", true},
    {"space inside", R"([ "a"])", false},
    {"trailing comma", R"(["a",])", false},
    {"wrong item type", R"(["a",1])", false},
};

TEST(JsonWrittenForm, Lists) {
    check_cases<std::vector<std::string>>(kListCases);
}

}  // namespace
}  // namespace kestrow::utils
