#pragma once

#include <string>
#include <string_view>

namespace kestrow::core {

// The host of an absolute URL as `utils::Url::parse` serialises it; empty text when the URL does not
// parse or has no host. Plain "http://" and "https://" URLs with a lower-case name or dotted IPv4 host
// are read directly (the usual request target); anything else goes through the full parser.
std::string url_domain(std::string_view url);

}  // namespace kestrow::core
