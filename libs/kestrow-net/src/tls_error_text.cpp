#include "tls_error_text.hpp"

#include <openssl/x509.h>

#include <boost/asio/error.hpp>
#include <boost/asio/ssl/error.hpp>

namespace kestrow::net::detail {

namespace asio = boost::asio;

std::string handshake_error_text(const boost::system::error_code& error, SSL* ssl) {
    if (error == asio::error::eof || error == asio::ssl::error::stream_truncated)
        return "tls handshake eof";
    std::string text = error.message();
    if (ssl != nullptr && error.category() == asio::error::get_ssl_category()) {
        const long verify = SSL_get_verify_result(ssl);
        if (verify != X509_V_OK) {
            text += ": ";
            text += X509_verify_cert_error_string(verify);
        }
    }
    return text;
}

using IoCause = utils::HttpError::IoCause;

bool closed_during_handshake(IoCause cause) noexcept {
    return cause == IoCause::EndOfStream || cause == IoCause::TlsTruncated ||
           cause == IoCause::ConnectionReset;
}

bool distrusts_certificate_issuer(IoCause cause) noexcept {
    return cause == IoCause::TlsUnknownCa || cause == IoCause::TlsCertificateUnknown;
}

bool refuses_certificate(IoCause cause) noexcept {
    return distrusts_certificate_issuer(cause) || cause == IoCause::TlsBadCertificate;
}

}  // namespace kestrow::net::detail
