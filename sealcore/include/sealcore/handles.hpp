// Owning pointers to objects that a C library allocates and frees: one form
// for all of them, std::unique_ptr with Free<the library's free function>.
#pragma once

#include <memory>

#include <openssl/types.h>

namespace sealcore {

template <auto Fn>
struct Free {
    template <class T>
    void operator()(T* p) const noexcept {
        Fn(p);
    }
};

// OpenSSL declares its free functions in headers that the public ones leave
// out; these forward to them.
void free_pkey(EVP_PKEY* key) noexcept;
void free_cipher_ctx(EVP_CIPHER_CTX* ctx) noexcept;

using PkeyPtr = std::unique_ptr<EVP_PKEY, Free<free_pkey>>;
using CipherCtxPtr = std::unique_ptr<EVP_CIPHER_CTX, Free<free_cipher_ctx>>;

}  // namespace sealcore
