#include "kestrow/net/client_hello_peek.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <string>

namespace kestrow::net {
namespace {

struct ServerNameRow {
    const char* name;
    std::string sent;
    std::optional<std::string> usable;
};

TEST(UsableServerName, KeepsHostNamesAndRefusesTheRest) {
    const ServerNameRow rows[] = {
        {"plain name", "api.example.test", "api.example.test"},
        {"upper case and surrounding blanks", " Api.Example.TEST ", "api.example.test"},
        {"single label", "localhost", "localhost"},
        {"hyphen, underscore and digits", "a-1_b.x9.test", "a-1_b.x9.test"},
        {"label of 63 bytes", std::string(63, 'a') + ".test", std::string(63, 'a') + ".test"},
        {"empty", "", std::nullopt},
        {"blank", "   ", std::nullopt},
        {"control byte", std::string("bad\x01name.test"), std::nullopt},
        {"NUL byte", std::string("bad\0name.test", 13), std::nullopt},
        {"space inside", "bad name.test", std::nullopt},
        {"empty label", "a..test", std::nullopt},
        {"leading dot", ".a.test", std::nullopt},
        {"trailing dot", "a.test.", std::nullopt},
        {"label of 64 bytes", std::string(64, 'a') + ".test", std::nullopt},
        {"over 253 bytes",
         std::string(60, 'a') + "." + std::string(60, 'b') + "." + std::string(60, 'c') + "." +
             std::string(60, 'd') + "." + std::string(60, 'e') + ".test",
         std::nullopt},
        {"port attached", "a.test:443", std::nullopt},
        {"path attached", "a.test/x", std::nullopt},
    };
    for (const auto& row : rows)
        EXPECT_EQ(usable_server_name(row.sent), row.usable) << row.name;
}

}  // namespace
}  // namespace kestrow::net
