// The floor of the two pipelines: the primitives that a protect or an open
// cannot do without, run on warm buffers made once for each content size.
// The engine's benchmark runs it in turns with the pipelines, and the Python
// benchmark in turns with the module's calls (libsealbox_floor, through
// ctypes), so that each compares with a floor taken at the same moment.
#pragma once

#include <openssl/rsa.h>

#include <cstddef>
#include <memory>
#include <string>
#include <string_view>

#include "sealcore/handles.hpp"
#include "sealcore/types.hpp"

namespace bench {

std::string fixture(const std::string& name);

struct Keys {
    std::string sender_crt = fixture("sender.crt"), sender_key = fixture("sender.key");
    std::string recipient_crt = fixture("recipient.crt"), recipient_key = fixture("recipient.key");
};
const Keys& keys();

[[noreturn]] void die(const std::string& what);

sealcore::Bytes to_bytes(std::string_view s);

// Everything one content size needs, made once: the content and its stages,
// and warm buffers into which the floor writes.
struct Sample {
    std::string text;
    sealcore::Bytes utf16, gz, sealed;
    sealcore::Bytes w_utf16, w_gz, w_ct, w_inflated, w_utf8;

    explicit Sample(std::size_t n);
};

Sample& sample(std::size_t n);

using RsaPtr = std::unique_ptr<RSA, sealcore::Free<RSA_free>>;

// A certificate's RSA key, and a PKCS#8 private key, parsed with no checks.
RsaPtr floor_certificate(const std::string& pem);
RsaPtr floor_private_key(const std::string& pem);

void floor_protect(Sample& s);
void floor_open(Sample& s);

}  // namespace bench
