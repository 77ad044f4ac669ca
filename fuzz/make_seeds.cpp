// Writes the seed corpus: protected files of every kind made with the
// engine's encrypt over the option grid, their headers, gzip members with and
// without optional header fields, UTF-8 and UTF-16BE texts, and the fixture
// certificates and keys as PEM and as DER.
//   fuzz_make_seeds OUT_DIR
#include <filesystem>
#include <fstream>
#include <map>
#include <string>

#include "common.hpp"
#include "sealcore/actions.hpp"
#include "sealcore/codecs.hpp"

using namespace sealcore;
namespace fs = std::filesystem;

namespace {

// Set once by main before any write; every seed goes into one subdirectory per harness under it.
fs::path out_dir;

// Creates the harness directory on demand and overwrites any seed of the same name.
void write(const std::string& harness, const std::string& name, ByteView bytes) {
    const fs::path dir = out_dir / harness;
    fs::create_directories(dir);
    std::ofstream out(dir / name, std::ios::binary);
    out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

// Prepends the selector byte that the cert, key and decrypt harnesses read as data[0] before the
// rest of the input.
void write_prefixed(const std::string& harness, const std::string& name, std::uint8_t first, ByteView bytes) {
    Bytes b{first};
    b.insert(b.end(), bytes.begin(), bytes.end());
    write(harness, name, b);
}

Bytes text(std::string_view s) { return Bytes(s.begin(), s.end()); }

// The DER inside a PEM text's first block.
Bytes pem_body(const std::vector<std::uint8_t>& pem) {
    // Starts after the first "-----\n", which ends the BEGIN line, and stops at the first
    // "-----END"; without either marker it returns empty, and main then writes no DER seed.
    const std::string s(pem.begin(), pem.end());
    const auto begin = s.find("-----\n");
    const auto end = s.find("-----END");
    if (begin == std::string::npos || end == std::string::npos) return {};
    Bytes der;
    std::uint32_t acc = 0;
    int bits = 0;
    for (std::size_t i = begin + 6; i < end; ++i) {
        const char c = s[i];
        int v;
        // Characters outside the base64 alphabet, newlines and '=' padding included, are skipped.
        if (c >= 'A' && c <= 'Z') v = c - 'A';
        else if (c >= 'a' && c <= 'z') v = c - 'a' + 26;
        else if (c >= '0' && c <= '9') v = c - '0' + 52;
        else if (c == '+') v = 62;
        else if (c == '/') v = 63;
        else continue;
        // Appends six bits and emits a byte whenever eight are waiting; acc may shift out high
        // bits because only the pending low bits are read. Four characters give 24 bits and three
        // bytes; two characters before "==" give 12 bits, one byte, and four leftover bits are
        // dropped.
        acc = acc << 6 | static_cast<std::uint32_t>(v);
        bits += 6;
        if (bits >= 8) {
            bits -= 8;
            der.push_back(static_cast<std::uint8_t>(acc >> bits));
        }
    }
    return der;
}

// A gzip member of `content` whose header carries the optional fields of `flags`.
Bytes gzip_with_fields(ByteView content, std::uint8_t flags) {
    // Splices the optional fields between the engine's fixed 10-byte header and its deflate data
    // and trailer, so the content and trailer stay as compress wrote them.
    const Bytes plain = *GzipCompressor{}.compress(content);
    Bytes m(plain.begin(), plain.begin() + 10);
    // The flag byte is the fourth header byte; the fields follow in the order gzip reads them:
    // extra, name, comment, header CRC.
    m[3] = flags;
    // Extra field: a two-byte little-endian length of 4, then four bytes.
    if (flags & 0x04) m.insert(m.end(), {4, 0, 'a', 'b', 'c', 'd'});
    if (flags & 0x08) m.insert(m.end(), {'n', 'o', 'm', 'e', '.', 't', 'x', 't', 0});
    if (flags & 0x10) m.insert(m.end(), {'o', 'l', 0xC3, 0xA1, 0});
    // The header CRC is the low 16 bits, little-endian, of the CRC-32 over every header byte
    // before it, so it must be added last.
    if (flags & 0x02) {
        const std::uint32_t crc = 0xFFFFFFFFu ^ [&] {
            std::uint32_t c = 0xFFFFFFFFu;
            for (std::uint8_t b : m) {
                c ^= b;
                // Bitwise reflected CRC-32: 0u - (c & 1) is all ones only when the low bit is set,
                // so the polynomial is XORed in just then.
                for (int k = 0; k < 8; ++k) c = (c >> 1) ^ (0xEDB88320u & (0u - (c & 1)));
            }
            return c;
        }();
        m.push_back(static_cast<std::uint8_t>(crc));
        m.push_back(static_cast<std::uint8_t>(crc >> 8));
    }
    m.insert(m.end(), plain.begin() + 10, plain.end());
    return m;
}

}  // namespace

// Exits with 2 and a usage line unless given exactly one output directory.
int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: %s OUT_DIR\n", argv[0]);
        return 2;
    }
    out_dir = argv[1];

    const std::map<std::string, Bytes> contents = {
        {"empty", {}},
        {"text", text("Confidencial: relatório trimestral, não divulgar. Ação 😀 €\n")},
        {"long", [] {
             std::string s;
             // i * 7919 % 1000 varies the numbers, e.g. 919 for i = 1 and 838 for i = 2.
             for (int i = 0; i < 40; ++i) s += "linha " + std::to_string(i * 7919 % 1000) + " — dados ✓ 𝄞\n";
             return text(s);
         }()},
    };
    const auto src_cert = fuzz::fixture("sender.crt");
    const auto src_key = fuzz::fixture("sender.key");
    const auto dst_cert = fuzz::fixture("recipient.crt");

    // Runs the engine's encrypt from sender to recipient; a failure prints the engine's text and
    // ends the program with status 1.
    auto protect = [&](const Bytes& content, const EncryptParams& p) {
        InputCursor cursor{Bytes(content)};
        auto file = encrypt(src_cert, src_key, dst_cert, p, cursor);
        if (!file) {
            std::fprintf(stderr, "encrypt failed: %s\n", file.error().c_str());
            std::exit(1);
        }
        return *file;
    };

    // Every combination of crypt, compressor and encoder, with C04 by default.
    for (const auto& [name, content] : contents) {
        for (int crypt = 0; crypt < 2; ++crypt)
            for (std::uint8_t compressor = 0; compressor < 2; ++compressor)
                for (std::uint8_t encoder = 0; encoder < 2; ++encoder) {
                    EncryptParams p;
                    p.crypt = crypt;
                    p.compressor = compressor;
                    p.encoder = encoder;
                    const Bytes file = protect(content, p);
                    const std::string tag = name + (crypt ? "-crypt" : "-clear") + (compressor ? "-gzip" : "-plain") +
                                            (encoder ? "-utf16" : "-raw");
                    // 0x1F sets all five decrypt option bits; over the three contents this loop
                    // writes 24 such seeds.
                    write_prefixed("decrypt", tag, 0x1F, file);
                    if (name == "text") {
                        // Only the text content adds header seeds, its first kHeaderSize bytes,
                        // and a 0x03 copy that decompresses and decodes with every check off.
                        write("header", tag, ByteView(file).first(kHeaderSize));
                        write_prefixed("decrypt", tag + "-unchecked", 0x03, file);
                    }
                }
    }
    // Each treatment once, over an encrypted, compressed UTF-16 payload.
    for (std::uint8_t code = 0; code <= 8; ++code) {
        EncryptParams p;
        p.compressor = 1;
        p.special_treatment = TreatmentCode{code, static_cast<std::uint8_t>(code == 8 ? 5 : 0)};
        write_prefixed("decrypt", "treatment-" + std::to_string(code), 0x1F, protect(contents.at("text"), p));
    }
    // Content that is not UTF-8, kept as it is.
    {
        EncryptParams p;
        p.encoder = 0;
        p.compressor = 1;
        const Bytes raw = {0x00, 0xFF, 0xFE, 0x80, 0xD8, 0x00, 0x41, 0xC0, 0x80, 0x1F, 0x8B};
        write_prefixed("decrypt", "raw-bytes", 0x1F, protect(raw, p));
        // 0x1D leaves bit 1 clear, so the same content is opened without decoding while every
        // check stays on.
        write_prefixed("decrypt", "raw-bytes-nodecode", 0x1D, protect(raw, p));
    }
    write("header", "zeros", Bytes(kHeaderSize, 0));

    for (const auto& [name, content] : contents) {
        write("gzip", name, *GzipCompressor{}.compress(content));
        write("utf", name + ".utf8", content);
        write("utf", name + ".utf16", *Utf16BeEncoder{}.encode(content));
    }
    // 0x1E asks for all four optional fields at once; 0x01 adds none, so that member keeps the
    // plain layout with only the flag byte changed.
    for (std::uint8_t flags : {0x02, 0x04, 0x08, 0x10, 0x1E, 0x01})
        write("gzip", "fields-" + std::to_string(flags), gzip_with_fields(contents.at("text"), flags));
    write("utf", "surrogates.utf16", Bytes{0xD8, 0x3D, 0xDE, 0x00, 0xDC, 0x00, 0x00, 0x41, 0xD8, 0x00});
    write("utf", "ill-formed.utf8", Bytes{0x61, 0xE2, 0x82, 0x41, 0xF0, 0x9F, 0x98, 0xED, 0xA0, 0x80, 0xF4, 0x90});

    // Only .crt and .key fixtures become seeds: selector 0 feeds the PEM text, 1 the DER framed as
    // a certificate or PKCS#8 key, 2 the DER framed as PKCS#1 for names ending in .rsa.key.
    for (const auto& entry : fs::directory_iterator(SEALBOX_FIXTURES_DIR)) {
        const std::string file = entry.path().filename().string();
        const auto ext = entry.path().extension();
        if (ext != ".crt" && ext != ".key") continue;
        const auto pem = fuzz::fixture(file.c_str());
        const Bytes der = pem_body(pem);
        if (ext == ".crt") {
            write_prefixed("cert", file + ".pem", 0, pem);
            if (!der.empty()) write_prefixed("cert", file + ".der", 1, der);
        } else {
            write_prefixed("key", file + ".pem", 0, pem);
            const bool pkcs1 = file.ends_with(".rsa.key");
            if (!der.empty()) write_prefixed("key", file + ".der", pkcs1 ? 2 : 1, der);
        }
    }
    return 0;
}
