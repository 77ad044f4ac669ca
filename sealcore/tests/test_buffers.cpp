// The forms that write into a caller's buffer or work in place, which the
// pipelines use to avoid fresh payload-sized buffers: each must give exactly
// what the allocating form gives.
#include <gtest/gtest.h>
#include <openssl/evp.h>

#include <memory>
#include <string>

#include "test_support.hpp"
#include "sealcore/actions.hpp"
#include "sealcore/aes256.hpp"
#include "sealcore/codecs.hpp"
#include "sealcore/rsa.hpp"
#include "whole_buffer.hpp"

using namespace sealcore;
using sealcore::testing::fixture;

namespace {

using sealcore::testing::concat;

Bytes bytes_of(std::string_view s) { return sealcore::testing::bytes(s); }

std::string repeat(std::string_view s, std::size_t n) {
    std::string out;
    for (std::size_t i = 0; i < n; ++i) out += s;
    return out;
}

Bytes utf16(std::string_view text) { return Utf16BeEncoder().encode(bytes_of(text)).value(); }

const Bytes kLone = {0xD8, 0x3D, 0x00, 0x41};  // a high surrogate, then 'A'

// The units decoded in place in a sink's room, as the decrypt pipeline does
// after inflating into it.
Result<Bytes> decode_in_sink(const Bytes& units) {
    BytesSink sink;
    const auto room = sink.reserve(units.size());
    std::copy(units.begin(), units.end(), room.begin());
    const auto decoded = utf16be_decode_in_place(sink, units.size());
    if (!decoded) return std::unexpected(decoded.error());
    sink.resize(*decoded);
    return std::move(sink).result();
}

}  // namespace

// In a sink's room, where the inflated units lie, three-byte characters
// outgrow the room that the text before them frees; the units left then
// move out and the room grows. Every case gives what decode gives.
TEST(Buffers, Utf16DecodeInPlaceMatchesDecode) {
    const std::string ascii = repeat("plain text ", 40);
    const std::string cjk = repeat("文件数据签名", 60);
    const struct {
        const char* name;
        Bytes units;
    } cases[] = {
        {"empty", {}},
        {"ascii", utf16(ascii)},
        {"three-byte first", utf16(cjk + ascii)},
        {"three-byte after ascii", utf16(repeat("ab", 30) + cjk + ascii)},
        {"ascii slack suffices", utf16(ascii + "文件数据" + ascii)},
        {"two- and four-byte", utf16(repeat("Ünïcödé 😀 Ελληνικά ", 50))},
        {"odd last byte", concat({utf16(repeat("x文", 40)), Bytes{0x41}})},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const Bytes expected = Utf16BeEncoder().decode(c.units).value();
        ASSERT_EQ(decode_in_sink(c.units).value(), expected);
    }
}

// A lone surrogate fails with decode's text whether it lies in the part done
// in place or in the part that moved out.
TEST(Buffers, Utf16DecodeInPlaceReportsLoneSurrogates) {
    const Bytes cjk = utf16(repeat("文件数据签名", 20));
    for (const Bytes& units : {concat({kLone, cjk}), concat({cjk, kLone}), concat({utf16("ab"), kLone})}) {
        const auto expected = Utf16BeEncoder().decode(units);
        ASSERT_FALSE(expected);
        const auto in_place = decode_in_sink(units);
        ASSERT_FALSE(in_place);
        EXPECT_EQ(in_place.error(), expected.error());
    }
}

// The decoder's block paths against a unit-by-unit reference, on random mixes
// of one- to four-byte characters in runs, with lone surrogates now and then.
TEST(Buffers, Utf16DecodeMatchesAReferenceOnRandomText) {
    auto reference = [](const Bytes& in) -> std::optional<Bytes> {
        Bytes out;
        for (std::size_t i = 0; i + 1 < in.size(); i += 2) {
            std::uint32_t c = std::uint32_t{in[i]} << 8 | in[i + 1];
            if (c >= 0xD800 && c <= 0xDFFF) {
                if (c > 0xDBFF || i + 3 >= in.size()) return std::nullopt;
                const std::uint32_t lo = std::uint32_t{in[i + 2]} << 8 | in[i + 3];
                if (lo < 0xDC00 || lo > 0xDFFF) return std::nullopt;
                c = 0x10000 + ((c - 0xD800) << 10) + (lo - 0xDC00);
                i += 2;
            }
            if (c < 0x80) {
                out.push_back(static_cast<std::uint8_t>(c));
            } else if (c < 0x800) {
                out.insert(out.end(), {static_cast<std::uint8_t>(0xC0 | c >> 6), static_cast<std::uint8_t>(0x80 | (c & 0x3F))});
            } else if (c < 0x10000) {
                out.insert(out.end(), {static_cast<std::uint8_t>(0xE0 | c >> 12),
                                       static_cast<std::uint8_t>(0x80 | (c >> 6 & 0x3F)),
                                       static_cast<std::uint8_t>(0x80 | (c & 0x3F))});
            } else {
                out.insert(out.end(), {static_cast<std::uint8_t>(0xF0 | c >> 18),
                                       static_cast<std::uint8_t>(0x80 | (c >> 12 & 0x3F)),
                                       static_cast<std::uint8_t>(0x80 | (c >> 6 & 0x3F)),
                                       static_cast<std::uint8_t>(0x80 | (c & 0x3F))});
            }
        }
        return out;
    };
    std::uint64_t state = 42;
    auto next = [&](std::uint64_t n) {
        state = state * 6364136223846793005ULL + 1442695040888963407ULL;
        return (state >> 33) % n;
    };
    auto unit = [](Bytes& b, std::uint32_t u) {
        b.push_back(static_cast<std::uint8_t>(u >> 8));
        b.push_back(static_cast<std::uint8_t>(u));
    };
    for (int round = 0; round < 3000; ++round) {
        Bytes units;
        const std::size_t runs = 1 + next(12);
        for (std::size_t r = 0; r < runs; ++r) {
            const std::uint64_t kind = next(round % 50 == 0 ? 6 : 5);  // lone surrogates in one round of fifty
            for (std::size_t k = 0, n = next(40); k < n; ++k) {
                switch (kind) {
                    case 0: unit(units, static_cast<std::uint32_t>(next(0x80))); break;
                    case 1: unit(units, static_cast<std::uint32_t>(0x80 + next(0x780))); break;
                    case 2: unit(units, static_cast<std::uint32_t>(0x800 + next(0xD000))); break;
                    case 3: unit(units, static_cast<std::uint32_t>(0xE000 + next(0x2000))); break;
                    case 4:
                        unit(units, static_cast<std::uint32_t>(0xD800 + next(0x400)));
                        unit(units, static_cast<std::uint32_t>(0xDC00 + next(0x400)));
                        break;
                    default: unit(units, static_cast<std::uint32_t>(0xD800 + next(0x800))); break;
                }
            }
        }
        if (next(8) == 0) units.push_back(0x41);  // an odd last byte
        const auto expected = reference(units);
        auto decoded = Utf16BeEncoder().decode(units);
        ASSERT_EQ(decoded.has_value(), expected.has_value()) << "round " << round;
        if (expected) {
            ASSERT_EQ(*decoded, *expected) << "round " << round;
        }
        const auto in_place = decode_in_sink(units);
        ASSERT_EQ(in_place.has_value(), expected.has_value()) << "round " << round;
        if (expected) {
            ASSERT_EQ(*in_place, *expected) << "round " << round;
        }
    }
}

// The encoder checks UTF-8 as it converts: it must refuse exactly what the
// validator refuses, with the validator's text, on random mixes of valid
// characters, stray bytes and cut sequences.
TEST(Buffers, Utf16EncodeChecksAsTheValidatorDoes) {
    const std::vector<Bytes> pieces = {
        bytes_of("ascii text "), bytes_of("é"), bytes_of("ж"), bytes_of("文"), bytes_of("😀"), bytes_of("\xEF\xBF\xBF"),
        {0x80}, {0xC0, 0x80}, {0xC1, 0xBF}, {0xC2}, {0xE0, 0x9F, 0x80}, {0xED, 0xA0, 0x80}, {0xE1, 0x80},
        {0xF0, 0x8F, 0x80, 0x80}, {0xF4, 0x90, 0x80, 0x80}, {0xF5, 0x80, 0x80, 0x80}, {0xF1, 0x80, 0x80}, {0xFF},
    };
    std::uint64_t state = 7;
    auto next = [&](std::uint64_t n) {
        state = state * 6364136223846793005ULL + 1442695040888963407ULL;
        return (state >> 33) % n;
    };
    for (int round = 0; round < 3000; ++round) {
        Bytes text;
        const bool clean = round % 2 == 0;
        for (std::size_t k = 0, n = next(30); k < n; ++k) {
            const Bytes& p = pieces[next(clean ? 6 : pieces.size())];
            for (std::size_t r = 0, times = 1 + next(8); r < times; ++r) text.insert(text.end(), p.begin(), p.end());
        }
        const auto error = utf8_error(text);
        const auto encoded = Utf16BeEncoder().encode(text);
        ASSERT_EQ(encoded.has_value(), !error.has_value()) << "round " << round;
        if (error) {
            EXPECT_EQ(encoded.error(), "Falha ao ler dados como UTF-8: " + *error);
        } else {
            EXPECT_EQ(Utf16BeEncoder().decode(*encoded).value(), text);
        }
    }
}

TEST(Buffers, GzipCompressToMatchesCompressAndRefusesTooLittleRoom) {
    const Bytes input = utf16(repeat("conteúdo de teste, ", 500));
    Bytes out;
    out.resize(gzip_compress_bound(input.size()));
    auto written = gzip_compress_to(input, out);
    ASSERT_TRUE(written) << written.error();
    out.resize(*written);
    EXPECT_EQ(GzipCompressor().decompress(out).value(), input);
    // Same member as compress, MTIME aside.
    Bytes reference = GzipCompressor().compress(input).value();
    ASSERT_EQ(reference.size(), out.size());
    std::copy(out.begin() + 4, out.begin() + 8, reference.begin() + 4);
    EXPECT_EQ(reference, out);

    Bytes small(*written - 1);
    auto refused = gzip_compress_to(input, small);
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error(), "Falha na compactação do gzip: compressed data exceeds its bound");
}

TEST(Buffers, AesDecryptInPlaceOverASpan) {
    auto sender = aes256_generate().value();
    const Bytes plaintext = bytes_of("mensagem em claro, decifrada onde está");
    const Bytes sealed = aes256_encrypt(sender, plaintext).value();
    const SecretBytes material = key_material(sender);

    Bytes buffer(7, 0xAA);  // bytes before the span stay as they are
    buffer.insert(buffer.end(), sealed.begin(), sealed.end());
    auto receiver = aes256_from_key_material(material).value();
    ASSERT_TRUE(aes256_decrypt_in_place(receiver, std::span(buffer).subspan(7)));
    EXPECT_EQ(Bytes(buffer.begin(), buffer.begin() + 7), Bytes(7, 0xAA));
    EXPECT_EQ(Bytes(buffer.begin() + 7, buffer.end() - kTagSize), plaintext);

    // A wrong tag wipes what was written; a span shorter than a tag fails.
    Bytes tampered = sealed;
    tampered.back() ^= 1;
    auto again = aes256_from_key_material(material).value();
    auto refused = aes256_decrypt_in_place(again, std::span(tampered));
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error(), kCipherFailure);
    EXPECT_EQ(Bytes(tampered.begin(), tampered.end() - kTagSize), Bytes(plaintext.size(), 0));
    Bytes tiny(kTagSize - 1, 0);
    EXPECT_FALSE(aes256_decrypt_in_place(again, std::span(tiny)));
}

// The two-step signature against OpenSSL's own RSASSA-PKCS1-v1_5/SHA-256 over
// the same data: the scheme is deterministic, so the octets must agree.
TEST(Buffers, SignDigestMatchesOpenSslDigestSign) {
    for (const char* name : {"sender.key", "rsa1024.key"}) {
        const auto key = load_private_key(as_view(fixture(name))).value();
        for (const Bytes& data : {Bytes{}, bytes_of("dados assinados")}) {
            SCOPED_TRACE(::testing::Message() << name << ", " << data.size() << " bytes");
            std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> md(EVP_MD_CTX_new(), EVP_MD_CTX_free);
            ASSERT_EQ(EVP_DigestSignInit(md.get(), nullptr, EVP_sha256(), nullptr, key.pkey.get()), 1);
            std::size_t length = 0;
            ASSERT_EQ(EVP_DigestSign(md.get(), nullptr, &length, data.data(), data.size()), 1);
            Bytes reference(length);
            ASSERT_EQ(EVP_DigestSign(md.get(), reference.data(), &length, data.data(), data.size()), 1);
            reference.resize(length);
            EXPECT_EQ(sign_digest(key, sha256_of(data)).value(), reference);
        }
    }
    const auto key = load_private_key(as_view(fixture("sender.key"))).value();
    EXPECT_EQ(sign_digest(key, std::nullopt).error(), "Falha no cálculo do SHA-256");
    const auto small = load_private_key(as_view(fixture("small-480.rsa.key"))).value();
    EXPECT_EQ(sign_digest(small, sha256_of(bytes_of("dados assinados"))).error(),
              "Chave privada pequena demais para assinar: módulo com menos de 62 bytes");
}

// The pipelines' paths into a sink: payloads at offset 588 (not compressed,
// decoded into the sink) and inflated into the sink (decoded in place), with
// text that fits the room it frees and text that outgrows it, encrypted or
// not, open to the content given.
TEST(Buffers, PipelinesRoundTripWithInPlaceStages) {
    const std::string sender_crt = fixture("sender.crt"), sender_key = fixture("sender.key");
    const std::string recipient_crt = fixture("recipient.crt"), recipient_key = fixture("recipient.key");
    const std::string texts[] = {
        "",
        repeat("texto simples ", 300),
        repeat("文件数据签名", 400),
        repeat("a", 100) + repeat("証明書", 500) + "fim",
    };
    for (const std::string& text : texts)
        for (bool crypt : {false, true})
            for (std::uint8_t compressor : {0, 1}) {
                SCOPED_TRACE(::testing::Message() << "size " << text.size() << " crypt " << crypt << " gzip "
                                                  << int(compressor));
                EncryptParams ep;
                ep.crypt = crypt;
                ep.compressor = compressor;
                InputCursor in(bytes_of(text));
                auto file = encrypt(as_view(sender_crt), as_view(sender_key), as_view(recipient_crt), ep, in);
                ASSERT_TRUE(file) << file.error();
                for (bool decode : {true, false}) {
                    DecryptParams dp;
                    dp.decode = decode;
                    InputCursor cursor(*file);
                    auto opened = decrypt(as_view(sender_crt), as_view(recipient_crt), as_view(recipient_key), dp, cursor);
                    ASSERT_TRUE(opened) << opened.error();
                    EXPECT_EQ(*opened, decode ? bytes_of(text) : utf16(text));
                }
            }
}
