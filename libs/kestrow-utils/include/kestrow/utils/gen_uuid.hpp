#pragma once

#include <string>

namespace kestrow::utils {

// A random version-4 UUID in its usual hyphenated lower-case form.
std::string generate_uuid_v4();

// "SES" + 32 upper-case hex digits of a fresh random UUID (35 characters).
std::string generate_session_id();

// "CON" + 32 upper-case hex digits of a fresh random UUID (35 characters).
std::string generate_connection_id();

}  // namespace kestrow::utils
