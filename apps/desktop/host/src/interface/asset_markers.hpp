#pragma once

#include <string_view>

namespace kestrow::host::interface {

// Tokens a page carries where each serving puts a fresh nonce: in a script element's or a style
// element's nonce attribute. The build step writes the style token into the check pages.
inline constexpr std::string_view kScriptNoncePlaceholder = "__KESTROW_SCRIPT_NONCE__";
inline constexpr std::string_view kStyleNoncePlaceholder = "__KESTROW_STYLE_NONCE__";

}  // namespace kestrow::host::interface
