#pragma once

#include <openssl/ssl.h>

#include <cstddef>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <string>

namespace kestrow::net {

// Sessions of one client context kept for resumption, filed by origin. A session is only filed from
// a handshake whose peer was verified, under the key of the connection that made it, so that a key
// naming the verified host name is only ever offered a session that was verified for that name.
// TLS 1.3 sessions are offered once each (as the protocol asks of its tickets); TLS 1.2 sessions
// may be offered again. Safe to share between threads; no lock is held during any I/O.
class TlsSessionCache {
  public:
    // At most `origins` keys, each with at most `per_origin` sessions.
    TlsSessionCache(std::size_t origins, std::size_t per_origin);
    ~TlsSessionCache();
    TlsSessionCache(const TlsSessionCache&) = delete;
    TlsSessionCache& operator=(const TlsSessionCache&) = delete;

    // Makes `ctx` hand the sessions of its connections to this cache (which must outlive it).
    void attach(SSL_CTX* ctx);
    // Files the sessions `ssl` will receive under `key`, and offers it a kept one for that key, if any.
    void prepare(SSL* ssl, std::string key);

    std::size_t size() const;

  private:
    struct SessionFree {
        void operator()(SSL_SESSION* session) const noexcept { SSL_SESSION_free(session); }
    };
    using SessionPtr = std::unique_ptr<SSL_SESSION, SessionFree>;

    static int on_new_session(SSL* ssl, SSL_SESSION* session);
    // A kept session for `key` still worth offering, or none.
    SessionPtr take(const std::string& key);
    void keep(const std::string& key, SessionPtr session);

    const std::size_t origins_;
    const std::size_t per_origin_;
    mutable std::mutex mutex_;
    std::map<std::string, std::deque<SessionPtr>, std::less<>> sessions_;
};

}  // namespace kestrow::net
