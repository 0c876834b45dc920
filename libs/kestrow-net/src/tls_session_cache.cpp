#include "tls_session_cache.hpp"

#include <openssl/x509.h>

#include <ctime>
#include <utility>

namespace kestrow::net {

namespace {

void free_key(void*, void* key, CRYPTO_EX_DATA*, int, long, void*) {
    delete static_cast<std::string*>(key);
}

// Where a context finds its cache, and a connection the key its sessions are filed under.
int cache_index() {
    static const int index = SSL_CTX_get_ex_new_index(0, nullptr, nullptr, nullptr, nullptr);
    return index;
}
int key_index() {
    static const int index = SSL_get_ex_new_index(0, nullptr, nullptr, nullptr, free_key);
    return index;
}

bool still_offered(SSL_SESSION* session) {
    if (SSL_SESSION_is_resumable(session) != 1)
        return false;
    const auto expires = SSL_SESSION_get_time(session) + SSL_SESSION_get_timeout(session);
    return expires > static_cast<long>(std::time(nullptr));
}

}  // namespace

TlsSessionCache::TlsSessionCache(std::size_t origins, std::size_t per_origin)
    : origins_(origins), per_origin_(per_origin) {}

TlsSessionCache::~TlsSessionCache() = default;

void TlsSessionCache::attach(SSL_CTX* ctx) {
    SSL_CTX_set_ex_data(ctx, cache_index(), this);
    SSL_CTX_set_session_cache_mode(ctx, SSL_SESS_CACHE_CLIENT | SSL_SESS_CACHE_NO_INTERNAL_STORE);
    SSL_CTX_sess_set_new_cb(ctx, on_new_session);
}

void TlsSessionCache::prepare(SSL* ssl, std::string key) {
    if (auto session = take(key))
        SSL_set_session(ssl, session.get());  // takes its own reference
    auto* const owned = new std::string(std::move(key));
    if (SSL_set_ex_data(ssl, key_index(), owned) != 1)
        delete owned;
}

int TlsSessionCache::on_new_session(SSL* ssl, SSL_SESSION* session) {
    auto* const cache =
        static_cast<TlsSessionCache*>(SSL_CTX_get_ex_data(SSL_get_SSL_CTX(ssl), cache_index()));
    const auto* const key = static_cast<const std::string*>(SSL_get_ex_data(ssl, key_index()));
    // Only what a verified handshake yields may be resumed later without a certificate.
    if (cache == nullptr || key == nullptr || SSL_get_verify_mode(ssl) == SSL_VERIFY_NONE ||
        SSL_get_verify_result(ssl) != X509_V_OK || SSL_get0_peer_certificate(ssl) == nullptr)
        return 0;
    cache->keep(*key, SessionPtr(session));
    return 1;  // the reference is ours now
}

TlsSessionCache::SessionPtr TlsSessionCache::take(const std::string& key) {
    const std::lock_guard lock(mutex_);
    const auto found = sessions_.find(key);
    if (found == sessions_.end())
        return nullptr;
    auto& kept = found->second;
    while (!kept.empty() && !still_offered(kept.back().get()))
        kept.pop_back();
    SessionPtr session;
    if (!kept.empty()) {
        if (SSL_SESSION_get_protocol_version(kept.back().get()) == TLS1_3_VERSION) {
            session = std::move(kept.back());
            kept.pop_back();
        } else {
            SSL_SESSION_up_ref(kept.back().get());
            session.reset(kept.back().get());
        }
    }
    if (kept.empty())
        sessions_.erase(found);
    return session;
}

void TlsSessionCache::keep(const std::string& key, SessionPtr session) {
    const std::lock_guard lock(mutex_);
    auto found = sessions_.find(key);
    if (found == sessions_.end()) {
        if (sessions_.size() >= origins_)
            sessions_.erase(sessions_.begin());
        found = sessions_.emplace(key, std::deque<SessionPtr>{}).first;
    }
    auto& kept = found->second;
    kept.push_back(std::move(session));
    while (kept.size() > per_origin_)
        kept.pop_front();
}

std::size_t TlsSessionCache::size() const {
    const std::lock_guard lock(mutex_);
    std::size_t count = 0;
    for (const auto& [key, kept] : sessions_)
        count += kept.size();
    return count;
}

}  // namespace kestrow::net
