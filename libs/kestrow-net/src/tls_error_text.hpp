#pragma once

#include <openssl/ssl.h>

#include <boost/system/error_code.hpp>
#include <string>

#include "kestrow/utils/http_error.hpp"

namespace kestrow::net::detail {

// The text a failed TLS handshake is reported with. The peer going away mid-handshake reads
// "tls handshake eof"; a failed certificate check names the verifier's reason; anything else is
// the library's own text. What the failure was is read from the code (HttpError::io_cause_of),
// never from this text.
std::string handshake_error_text(const boost::system::error_code& error, SSL* ssl);

// The peer went away during the handshake: it closed its connection, or reset it.
bool closed_during_handshake(utils::HttpError::IoCause cause) noexcept;
// The peer's alert says it does not trust the issuer of the certificate it was shown.
bool distrusts_certificate_issuer(utils::HttpError::IoCause cause) noexcept;
// The peer's alert says it did not accept the certificate it was shown, for whatever reason.
bool refuses_certificate(utils::HttpError::IoCause cause) noexcept;

}  // namespace kestrow::net::detail
