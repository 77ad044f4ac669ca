// Helpers shared by the harnesses.
#pragma once

#include <openssl/err.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <string>
#include <string_view>
#include <vector>

#include "sealcore/types.hpp"

// An oracle that does not hold is a finding: report it and stop, so that
// libFuzzer keeps the input.
#define FUZZ_CHECK(cond)                                                                      \
    do {                                                                                      \
        if (!(cond)) {                                                                        \
            std::fprintf(stderr, "%s:%d: check failed: %s\n", __FILE__, __LINE__, #cond);     \
            std::abort();                                                                     \
        }                                                                                     \
    } while (0)

namespace fuzz {

using sealcore::ByteView;
using sealcore::Bytes;

inline Bytes to_bytes(ByteView v) { return Bytes(v.begin(), v.end()); }

inline std::vector<std::uint8_t> fixture(const char* name) {
    const std::string path = std::string(SEALBOX_FIXTURES_DIR) + "/" + name;
    std::ifstream in(path, std::ios::binary);
    if (!in) {
        std::fprintf(stderr, "cannot read %s\n", path.c_str());
        std::abort();
    }
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// Whatever a call did, it must leave nothing in OpenSSL's error queue for a
// later call to find.
inline void check_error_queue_empty() {
    const unsigned long err = ERR_peek_error();
    if (err != 0) {
        char text[256];
        ERR_error_string_n(err, text, sizeof text);
        std::fprintf(stderr, "stale OpenSSL error left behind: %s\n", text);
        std::abort();
    }
}

// DER bytes framed as a PEM block under `label`, 64 base64 characters a line.
inline std::string pem_wrap(std::string_view label, ByteView der) {
    static constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    std::string b64;
    std::size_t i = 0;
    for (; i + 3 <= der.size(); i += 3) {
        const std::uint32_t v = der[i] << 16 | der[i + 1] << 8 | der[i + 2];
        for (int s = 18; s >= 0; s -= 6) b64 += kAlphabet[(v >> s) & 63];
    }
    if (der.size() - i == 1) {
        const std::uint32_t v = der[i] << 16;
        b64 += kAlphabet[(v >> 18) & 63];
        b64 += kAlphabet[(v >> 12) & 63];
        b64 += "==";
    } else if (der.size() - i == 2) {
        const std::uint32_t v = der[i] << 16 | der[i + 1] << 8;
        b64 += kAlphabet[(v >> 18) & 63];
        b64 += kAlphabet[(v >> 12) & 63];
        b64 += kAlphabet[(v >> 6) & 63];
        b64 += '=';
    }
    std::string out = "-----BEGIN " + std::string(label) + "-----\n";
    for (std::size_t p = 0; p < b64.size(); p += 64) out += b64.substr(p, 64) + "\n";
    out += "-----END " + std::string(label) + "-----\n";
    return out;
}

inline ByteView view(const std::string& s) { return sealcore::as_view(s); }

}  // namespace fuzz
