#pragma once

#include <openssl/ssl.h>

#include <boost/system/error_code.hpp>
#include <string>

namespace kestrow::net::detail {

// The text a failed TLS handshake is reported with. The peer going away mid-handshake reads
// "tls handshake eof" (what the log classification and the engines look for); a failed
// certificate check names the verifier's reason; anything else is the library's own text.
std::string handshake_error_text(const boost::system::error_code& error, SSL* ssl);

}  // namespace kestrow::net::detail
