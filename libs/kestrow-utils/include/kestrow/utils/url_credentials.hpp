#pragma once

#include <string>
#include <string_view>

namespace kestrow::utils {

// The form the request composer and the launchers show a URL or proxy address in, in log lines and
// error texts: a non-empty user name and a present password each replaced by "****"
// ("http://u:pw@host/" becomes "http://****:****@host/", "u:pw@host:1" becomes "****:****@host:1").
// The user information is found as redact_url_userinfo finds it (redact.hpp), whether the text
// parses as a URL or not and whether it has a scheme or not.
std::string mask_url_credentials(std::string_view url);

}  // namespace kestrow::utils
