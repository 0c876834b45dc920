#pragma once

#include <string>
#include <string_view>

namespace kestrow::host::interface {

// The secret every request to the interface server must carry: 256 random bits made at each start,
// written as 64 lowercase hex digits. Compared in constant time; never logged.
class AccessToken {
  public:
    // Fresh bits from the system's entropy source.
    static AccessToken generate();
    // A fixed token (tests).
    explicit AccessToken(std::string text) : text_(std::move(text)) {}

    const std::string& text() const { return text_; }
    bool matches(std::string_view candidate) const;

  private:
    std::string text_;
};

}  // namespace kestrow::host::interface
