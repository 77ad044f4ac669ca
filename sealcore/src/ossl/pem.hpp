// The first PEM block of a text, as OpenSSL's PEM reader frames it.
#pragma once

#include <string>

#include "ossl/ossl.hpp"

namespace sealcore::pem {

struct Block {
    std::string label;
    bool has_headers = false;
    ossl::OsslBytes der;  // wiped when released: it may hold a private key
};

// Skips anything before the first BEGIN line. Fails with a short text.
Result<std::unique_ptr<Block>> read_first(ByteView text);

}  // namespace sealcore::pem
