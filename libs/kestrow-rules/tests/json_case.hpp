#pragma once

#include <gtest/gtest.h>

#include <span>
#include <string>

#include "kestrow/utils/json_codec.hpp"

namespace kestrow::rules::testing {

// One row of a table test: a JSON input and either the canonical compact output or the exact error.
struct JsonCase {
    const char* name;
    const char* input;
    const char* expected;
};

// The canonical text of what `input` reads as, or the reading error. Also checks that the text and
// the in-memory value agree and that reading the output gives an equal record.
template <class T>
std::string json_outcome(const char* input) {
    auto value = utils::read_json_text<T>(input);
    if (!value) {
        return value.error().message;
    }
    const std::string text = utils::to_json_text(*value);
    EXPECT_EQ(utils::dump_compact(utils::to_json_value(*value)), text);
    auto again = utils::read_json_text<T>(text);
    EXPECT_TRUE(again.has_value()) << text;
    if (again) {
        EXPECT_TRUE(*again == *value) << "round trip changed " << text;
    }
    return text;
}

template <class T>
void expect_json_cases(std::span<const JsonCase> cases) {
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(json_outcome<T>(c.input), c.expected) << "input: " << c.input;
    }
}

}  // namespace kestrow::rules::testing
