#include <openssl/err.h>
#include <openssl/provider.h>
#include <openssl/ssl.h>

#include <cstdio>

#include "app/startup.hpp"

namespace {

// Every TLS configuration of the process uses the library's default provider; make sure it is
// there before anything else runs.
bool install_crypto_provider() {
    if (OPENSSL_init_ssl(0, nullptr) != 1) {
        return false;
    }
    if (OSSL_PROVIDER_available(nullptr, "default") == 1) {
        return true;
    }
    return OSSL_PROVIDER_load(nullptr, "default") != nullptr;
}

}  // namespace

int main(int argc, char** argv) {
    if (!install_crypto_provider()) {
        std::fprintf(stderr, "Failed to install the TLS library's default cryptographic provider: %s\n",
                     ERR_error_string(ERR_get_error(), nullptr));
        return 101;
    }
    kestrow::host::run(argc, argv);
}
