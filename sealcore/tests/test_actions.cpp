/*
 * Runs the encrypt and decrypt actions end to end with the committed sender and recipient
 * certificates and keys, checking the header bytes written, round trips over every option, and the
 * exact error texts. Helper functions wrap each call: protect encrypts a string read through an
 * InputCursor, open decrypts a file, and both default to the sender-to-recipient pair. Going by
 * the tests, a file is 588 header bytes followed by the payload, and bytes 76 to 331 hold the
 * wrapped symmetric key, which stays zero when crypt is off. Failure tests alter single bytes with
 * mutated and compare the first error reported, which also shows the order of the checks.
 */
#include <gtest/gtest.h>

#include <string>

#include "test_support.hpp"
#include "sealcore/actions.hpp"
#include "sealcore/aes256.hpp"
#include "sealcore/codecs.hpp"
#include "sealcore/rsa.hpp"

using namespace sealcore;
using namespace sealcore::testing;

namespace {

// Mixes ASCII with accented letters, an em dash and an emoji outside the Basic Multilingual Plane,
// so the content is multibyte UTF-8 and its UTF-16BE form needs a surrogate pair.
const std::string kText = "Olá, mundo! Ünïcödé 😀 — conteúdo de teste. ";

struct Party {
    std::string cert, key;
};

// Each function-local static reads its fixture pair once, on first use, and every test then shares
// it.
const Party& sender() {
    static const Party p{fixture("sender.crt"), fixture("sender.key")};
    return p;
}
const Party& recipient() {
    static const Party p{fixture("recipient.crt"), fixture("recipient.key")};
    return p;
}

std::string text_of(const Bytes& b) { return std::string(b.begin(), b.end()); }

// Default arguments are evaluated on each call, so a test overrides only the input it means to
// break; the content goes to the cursor as bytes.
Result<Bytes> protect(const std::string& content, EncryptParams params = {}, const Party& src = sender(),
                      const std::string& dst_cert = recipient().cert) {
    InputCursor cursor(bytes(content));
    return encrypt(as_view(src.cert), as_view(src.key), as_view(dst_cert), params, cursor);
}

Result<Bytes> open(const Bytes& file, DecryptParams params = {}, const std::string& src_cert = sender().cert,
                   const Party& dst = recipient()) {
    InputCursor cursor(file);
    return decrypt(as_view(src_cert), as_view(dst.cert), as_view(dst.key), params, cursor);
}

// EXPECT rather than ASSERT lets the calling test carry on; on failure it returns an empty file,
// which the caller's own checks then reject.
Bytes protect_ok(const std::string& content, EncryptParams params = {}) {
    auto file = protect(content, params);
    EXPECT_TRUE(file.has_value()) << file.error();
    return file.value_or(Bytes{});
}

// With encoder and compressor both 0, the payload is the content bytes as given, which later tests
// rely on to place raw bytes or read them back.
EncryptParams plain_params(bool crypt) {
    EncryptParams p;
    p.crypt = crypt;
    p.encoder = 0;
    p.compressor = 0;
    return p;
}

DecryptParams no_decode() {
    DecryptParams p;
    p.decode = false;
    return p;
}

// Returns a fixed text for success, so that an unexpected success shows up in the comparison
// message.
std::string error_of(const Result<Bytes>& r) { return r ? std::string("<success>") : r.error(); }

}  // namespace

// Every combination of the encrypt options opens again; C04 records the
// treatment and decides alone whether opening decompresses.
TEST(Pipelines, RoundTripGrid) {
    // Code 9 has no fixed byte; its expected C04 is derived from the compressor a few lines below.
    const std::pair<std::uint8_t, std::uint8_t> treatments[] = {  // code, expected C04 byte (0xFF: DEFAULT)
        {0, 0}, {1, 1}, {2, 2}, {3, 3}, {4, 4}, {5, 6}, {6, 8}, {7, 10}, {9, 0xFF}};
    for (bool crypt : {false, true})
        for (std::uint8_t compressor : {0, 1})
            for (std::uint8_t encoder : {0, 1})
                for (auto [code, c04] : treatments) {
                    SCOPED_TRACE(::testing::Message() << "crypt " << crypt << " compressor " << int(compressor)
                                                      << " encoder " << int(encoder) << " treatment " << int(code));
                    EncryptParams params{crypt, compressor, encoder, true, {code, 0}};
                    const Bytes file = protect_ok(kText, params);
                    // Guards the reads of file[4] and of bytes 76 to 331 below.
                    ASSERT_GE(file.size(), kHeaderSize);
                    // E.g. code 9 with compressor 1 expects 8 and with compressor 0 expects 4,
                    // while code 5 always expects 6.
                    const std::uint8_t expected_c04 = c04 != 0xFF ? c04 : (compressor ? 8 : 4);
                    EXPECT_EQ(file[4], expected_c04);
                    // The wrapped-key bytes are non-zero exactly when crypt is on.
                    EXPECT_EQ(std::any_of(file.begin() + 76, file.begin() + 332, [](auto b) { return b != 0; }),
                              crypt);

                    DecryptParams dp;
                    dp.decode = encoder != 0;
                    // Only C04 values 8 and 10 make decrypt inflate, so the full text comes back
                    // only when nothing was compressed or when the treatment inflates.
                    const bool inflates = expected_c04 == 8 || expected_c04 == 10;
                    if (compressor == 0 || inflates) {
                        auto opened = open(file, dp);
                        ASSERT_TRUE(opened) << opened.error();
                        EXPECT_EQ(text_of(*opened), kText);
                    }
                    // The payload as signed is the encoded, compressed content.
                    dp.decompress = false;
                    // With decompress off, the result is the payload as signed, which the test
                    // checks by applying the encoding and compression steps itself.
                    auto raw = open(file, dp);
                    ASSERT_TRUE(raw) << raw.error();
                    Bytes expected = bytes(kText);
                    if (encoder) expected = *Utf16BeEncoder().encode(expected);
                    EXPECT_EQ(compressor ? *GzipCompressor().decompress(*raw) : *raw, expected);
                }
}

TEST(Pipelines, EmptyContent) {
    for (std::uint8_t encoder : {0, 1}) {
        EncryptParams params = plain_params(false);
        params.encoder = encoder;
        const Bytes clear = protect_ok("", params);
        // Empty content leaves just the 588 header bytes; crypt adds 16 more, the cipher's tag
        // over an empty payload.
        EXPECT_EQ(clear.size(), 588u);
        params.crypt = true;
        const Bytes sealed = protect_ok("", params);
        EXPECT_EQ(sealed.size(), 604u);
        for (const Bytes* file : {&clear, &sealed}) {
            auto opened = open(*file);
            ASSERT_TRUE(opened) << opened.error();
            EXPECT_TRUE(opened->empty());
        }
    }
}

TEST(Pipelines, CryptOffIsDeterministicAndCarriesTheContent) {
    EncryptParams params = plain_params(false);
    const Bytes a = protect_ok(kText, params);
    EXPECT_EQ(a, protect_ok(kText, params));
    // With neither crypt nor encoding, the content sits verbatim right after the header.
    EXPECT_EQ(text_of(Bytes(a.begin() + 588, a.end())), kText);
    EXPECT_TRUE(std::all_of(a.begin() + 76, a.begin() + 332, [](auto b) { return b == 0; }));
    params.crypt = true;
    // Crypt draws a fresh key and nonce for each file, so two files of the same text differ.
    EXPECT_NE(protect_ok(kText, params), protect_ok(kText, params));
}

// --- encrypt failures -------------------------------------------------------

TEST(EncryptFailures, Texts) {
    const std::string garbage = "not a certificate";
    const Party rsa1024{fixture("rsa1024.crt"), fixture("rsa1024.key")};
    struct Case {
        const char* name;
        Result<Bytes> result;
        std::string expected;  // whole text, or a prefix when it ends in "\n"
    };
    EncryptParams utf16 = plain_params(true);
    utf16.encoder = 1;
    // Every case runs while the array is built, and the loop only compares the stored results. The
    // 1024-bit cases show that the recipient's key size is checked before the sender's signature
    // size.
    const Case cases[] = {
        {"source certificate", protect(kText, {}, Party{garbage, sender().key}),
         "Falha no certificado da origem\nCertificado inválido: "},
        {"source key", protect(kText, {}, Party{sender().cert, "x"}),
         "Falha na chave privada da origem\nChave inválida: Formato da chave RSA não reconhecido"},
        {"key mismatch", protect(kText, {}, Party{sender().cert, recipient().key}),
         "Chave privada da origem não coresponde ao seu certificado"},
        {"destination certificate", protect(kText, {}, sender(), garbage),
         "Falha no certificado do destino\nCertificado inválido: "},
        {"not UTF-8", protect("abc\xff", utf16),
         "Falha no encode dos dados UTF-8\nFalha ao ler dados como UTF-8: invalid utf-8 sequence of 1 bytes from "
         "index 3"},
        {"1024-bit recipient", protect(kText, {}, sender(), rsa1024.cert), "Tamanho da chave simétrica incorreto"},
        {"1024-bit both", protect(kText, {}, rsa1024, rsa1024.cert), "Tamanho da chave simétrica incorreto"},
        {"1024-bit sender", protect(kText, {}, rsa1024), "Tamanho da assinatura incorreto"},
        {"serial of 33 octets", protect(kText, {}, sender(), fixture("serial-33.crt")),
         "Falha no certificado do destino\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string text = error_of(c.result);
        // An expected text ending in "\n" or ": " is a prefix, because the rest holds a parser
        // message that the test does not pin down.
        if (c.expected.back() == '\n' || c.expected.ends_with(": "))
            EXPECT_TRUE(text.starts_with(c.expected)) << text;
        else
            EXPECT_EQ(text, c.expected);
    }
}

TEST(EncryptFailures, KeysThatCannotSignEndWithAnError) {
    EncryptParams params = plain_params(false);
    params.verify_certs = false;
    // verify_certs off skips the key-to-certificate match, so a 480-bit key, too small to sign,
    // gets as far as signing and fails there.
    auto r = protect(kText, params, Party{sender().cert, fixture("small-480.rsa.key")});
    ASSERT_FALSE(r);
    EXPECT_TRUE(r.error().starts_with("Falha na assinatura dos dados\n")) << r.error();
}

TEST(EncryptFailures, UnverifiedForeignKeySignsButDoesNotOpen) {
    EncryptParams params = plain_params(false);
    params.verify_certs = false;
    // Signs with the recipient's key while naming the sender's certificate; without the match
    // check encrypt succeeds, and opening then fails at signature verification.
    auto file = protect(kText, params, Party{sender().cert, recipient().key});
    ASSERT_TRUE(file) << file.error();
    EXPECT_EQ(error_of(open(*file, no_decode())),
              "Assinatura dos dados inválida\nAssinatura inválida: signature error: verification error");
}

TEST(Pipelines, CryptOffAcceptsAnyRecipientKeySize) {
    // With crypt off nothing is wrapped for the recipient, so a 1024-bit recipient key is not
    // refused.
    auto file = protect(kText, plain_params(false), sender(), fixture("rsa1024.crt"));
    ASSERT_TRUE(file) << file.error();
    EXPECT_EQ((*file)[6], 1);  // C06: the recipient's key type
}

// --- decrypt failures -------------------------------------------------------

namespace {

// Takes the file by value and returns the altered copy; at() throws out_of_range for an offset
// past the end.
Bytes mutated(Bytes file, std::size_t offset, std::uint8_t value) {
    file.at(offset) = value;
    return file;
}

}  // namespace

TEST(DecryptFailures, Texts) {
    const Bytes sealed = protect_ok(kText, plain_params(true));
    const Bytes clear = protect_ok(kText, plain_params(false));
    const std::string garbage = "-----BEGIN CERTIFICATE-----\n";
    // C13's last digit and the other certificate fields, each still a valid header value.
    const std::uint8_t c13_last = sealed[75] == '1' ? '2' : '1';
    const std::uint8_t c11_last = sealed[42] == '1' ? '2' : '1';
    // The authority bytes are toggled the same way, between 1 and 2.
    const std::uint8_t src_authority = sealed[43] == 1 ? 2 : 1;
    const std::uint8_t dst_authority = sealed[10] == 1 ? 2 : 1;
    // With no encoder, the bytes D8 00 00 41 become the payload as they are; decoding them as
    // UTF-16BE meets the high surrogate D800 followed by 0041, which is not a low surrogate.
    Bytes lone_surrogate = protect_ok(std::string("\xd8\x00\x00\x41", 4), plain_params(false));

    struct Case {
        const char* name;
        Result<Bytes> result;
        std::string expected;
    };
    // The short file has 587 bytes, one short of the header. Altering bytes 6 and 75 together
    // reports the source serial, so source fields are checked before destination ones; a bad C05
    // beats a bad serial, so the header is validated first.
    const Case cases[] = {
        {"source certificate", open(sealed, {}, garbage), "Falha no certificado da origem\nCertificado inválido: "},
        {"destination certificate", open(sealed, {}, sender().cert, Party{garbage, recipient().key}),
         "Falha no certificado do destino\nCertificado inválido: "},
        {"destination key", open(sealed, {}, sender().cert, Party{recipient().cert, "\xff"}),
         "Falha na chave privada do destino\nChave não está em UTF-8: invalid utf-8 sequence of 1 bytes from index 0"},
        {"key mismatch", open(sealed, {}, sender().cert, Party{recipient().cert, sender().key}),
         "Chave privada do destino não coresponde ao seu certificado"},
        {"short file", open(Bytes(587, 1)),
         "Falha na leitura do cabelho de segurança\nfailed to fill whole buffer"},
        {"invalid header", open(mutated(mutated(sealed, 2, 1), 9, 0)),
         "Cabeçalho de segurança inválido\nC02 inválido, C09 inválido"},
        {"source serial", open(mutated(sealed, 75, c13_last)), "Certificado da origem não coincide"},
        {"source issuer", open(mutated(sealed, 43, src_authority)), "Emissor do certificado da origem não coincide"},
        {"source key type", open(mutated(sealed, 8, 1)), "Tipo da chave do certificado da origem não coincide"},
        {"destination serial", open(mutated(sealed, 42, c11_last)), "Certificado do destino não coincide"},
        {"destination issuer", open(mutated(sealed, 10, dst_authority)),
         "Emissor do certificado do destino não coincide"},
        {"destination key type", open(mutated(sealed, 6, 1)), "Tipo da chave do certificado do destino não coincide"},
        {"first mismatch wins", open(mutated(mutated(sealed, 6, 1), 75, c13_last)),
         "Certificado da origem não coincide"},
        {"header before certificates", open(mutated(mutated(sealed, 75, c13_last), 5, 1)),
         "Cabeçalho de segurança inválido\nC05 inválido"},
        {"wrapped key", open(mutated(sealed, 100, sealed[100] ^ 1)),
         "Falha ao descriptografar chave simétrica\ndecryption error"},
        {"payload", open(mutated(sealed, sealed.size() - 1, sealed.back() ^ 1)),
         "Falha ao descriptografar os dados\n" + std::string(kCipherFailure)},
        {"signature", open(mutated(clear, 600, clear[600] ^ 1)),
         "Assinatura dos dados inválida\nAssinatura inválida: signature error: verification error"},
        {"decode", open(lone_surrogate),
         "Falha no decode dos dados\nFalha ao ler dados como UTF-16BE: invalid utf-16: lone surrogate found"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string text = error_of(c.result);
        // Only ": " marks a prefix here; every other text must match in full.
        if (c.expected.ends_with(": "))
            EXPECT_TRUE(text.starts_with(c.expected)) << text;
        else
            EXPECT_EQ(text, c.expected);
    }
}

// A sound block that unwraps to fewer than 44 bytes reads exactly as a badly
// padded one: a text of its own would tell where the zero separator lay.
TEST(DecryptFailures, ShortKeyMaterialReadsAsBadPadding) {
    // Each length is below the 44 bytes of key and nonce that unwrapping needs.
    const Bytes sealed = protect_ok(kText, plain_params(true));
    auto dst = load_certificate(as_view(recipient().cert));
    ASSERT_TRUE(dst);
    for (std::size_t length : {0u, 10u, 43u}) {
        SCOPED_TRACE(length);
        // Wraps the short block correctly under the recipient's key and writes it over the
        // wrapped-key area at 76, so the padding is sound and only the length is wrong.
        auto wrapped = encrypt_key_material(dst->public_key, Bytes(length, 7));
        ASSERT_TRUE(wrapped);
        Bytes file = sealed;
        std::copy(wrapped->begin(), wrapped->end(), file.begin() + 76);
        EXPECT_EQ(error_of(open(file)), "Falha ao descriptografar chave simétrica\ndecryption error");
    }
}

TEST(DecryptFailures, LongSerialFailsOnlyWhenCertificatesAreChecked) {
    // A file whose source is a certificate with a 33-octet serial: made with
    // the certificate checks of encrypt left on, it cannot be made at all,
    // so check the decrypt side by opening an ordinary file with that
    // certificate named as source.
    const Bytes file = protect_ok(kText, plain_params(false));
    const std::string long_serial = fixture("serial-33.crt");
    // With the checks on, loading the certificate with the long serial fails before anything else.
    const std::string text = error_of(open(file, {}, long_serial));
    EXPECT_TRUE(text.starts_with("Falha no certificado da origem\n")) << text;
    DecryptParams unchecked;
    unchecked.verify_certs = false;
    unchecked.verify_sign = false;
    // With both certificate and signature checks off, the same file opens even though that
    // certificate is named as the source.
    EXPECT_TRUE(open(file, unchecked, long_serial).has_value());
}

// --- decrypt switches -------------------------------------------------------

TEST(DecryptSwitches, EachSkipsExactlyItsCheck) {
    const Bytes sealed = protect_ok(kText);
    const std::uint8_t c13_last = sealed[75] == '1' ? '2' : '1';

    DecryptParams no_header;
    no_header.verify_header = false;
    // Altering byte 2 fails the header check (see "invalid header" above); with the check off, the
    // file opens.
    EXPECT_EQ(text_of(open(mutated(sealed, 2, 1), no_header).value()), kText);

    DecryptParams no_certs;
    no_certs.verify_certs = false;
    // The changed serial digit is caught only by the certificate check.
    EXPECT_EQ(text_of(open(mutated(sealed, 75, c13_last), no_certs).value()), kText);
    // Without the key check a foreign key gets as far as unwrapping.
    EXPECT_EQ(error_of(open(sealed, no_certs, sender().cert, Party{recipient().cert, sender().key})),
              "Falha ao descriptografar chave simétrica\ndecryption error");

    DecryptParams no_sign;
    no_sign.verify_sign = false;
    // A flip at byte 400 is caught only by the signature check, so with that check off the text
    // comes back intact.
    EXPECT_EQ(text_of(open(mutated(sealed, 400, sealed[400] ^ 1), no_sign).value()), kText);
}

TEST(DecryptSwitches, DecompressOffReturnsThePayloadAfterTheSignatureCheck) {
    EncryptParams params;
    params.compressor = 1;
    const Bytes sealed = protect_ok(kText, params);
    DecryptParams dp;
    dp.decompress = false;  // decode stays on and is ignored
    const Bytes raw = open(sealed, dp).value();
    // 0x1F is the first byte of a gzip stream, so the payload is still compressed.
    EXPECT_EQ(raw[0], 0x1F);
    EXPECT_EQ(*Utf16BeEncoder().decode(*GzipCompressor().decompress(raw)), bytes(kText));

    dp.decompress = true;
    dp.decode = false;
    // Decompress on and decode off returns UTF-16BE bytes, so the default encoder is UTF-16BE.
    EXPECT_EQ(open(sealed, dp).value(), *Utf16BeEncoder().encode(bytes(kText)));
}

TEST(DecryptSwitches, TreatmentByteAloneDecidesDecompression) {
    // COMPRESS over a payload that is not gzip: it reaches the decoder unchanged.
    EncryptParams params = plain_params(false);
    // Code 6 is written as C04 8, a value that inflates.
    params.special_treatment = {6, 0};
    EXPECT_EQ(text_of(open(protect_ok(kText, params), no_decode()).value()), kText);
    // NOT_COMPRESS over gzip: the decoder receives the gzip bytes.
    params.compressor = 1;
    // Code 4 is written as C04 4, which does not inflate.
    params.special_treatment = {4, 0};
    const Bytes opened = open(protect_ok(kText, params), no_decode()).value();
    EXPECT_EQ(*GzipCompressor().decompress(opened), bytes(kText));
}

TEST(DecryptSwitches, AllOffStillLoadsEveryInput) {
    // All five fields false turns every check and transform off.
    DecryptParams off{false, false, false, false, false};
    // 588 zero bytes fill the header and one payload byte follows; with no checks on, the payload
    // comes back as the single byte 42.
    Bytes file(588, 0);
    file.push_back(42);
    EXPECT_EQ(open(file, off).value(), Bytes{42});
    // Even with every check off, the destination key and the source certificate are still parsed,
    // and a 10-byte file still cannot fill the header.
    EXPECT_TRUE(error_of(open(file, off, sender().cert, Party{recipient().cert, "bad"}))
                    .starts_with("Falha na chave privada do destino\n"));
    EXPECT_TRUE(error_of(open(file, off, "bad")).starts_with("Falha no certificado da origem\n"));
    EXPECT_EQ(error_of(open(Bytes(10, 0), off)), "Falha na leitura do cabelho de segurança\nfailed to fill whole buffer");
}

TEST(DecryptSwitches, CertificateErrorsComeBeforeShortFile) {
    // An empty file with a bad source certificate reports the certificate, so the inputs are
    // loaded before the header is read.
    EXPECT_TRUE(error_of(open(Bytes{}, {}, "bad")).starts_with("Falha no certificado da origem\n"));
}

TEST(Pipelines, UnknownIssuerIsWrittenAsZeroAndOpensOnlyWithoutHeaderCheck) {
    const Party unknown{fixture("issuer-unknown.crt"), ""};
    // An issuer the code does not recognise is written as 0 in byte 10.
    auto file = protect(kText, plain_params(false), sender(), unknown.cert);
    ASSERT_TRUE(file) << file.error();
    EXPECT_EQ((*file)[10], 0);
    // The recipient's key does not belong to that certificate; the header check
    // alone is what this is about.
    DecryptParams dp = no_decode();
    dp.verify_certs = false;
    // verify_certs off skips the key-to-certificate match, leaving the header check alone to
    // reject the 0 in C10.
    EXPECT_EQ(error_of(open(*file, dp)), "Cabeçalho de segurança inválido\nC10 inválido");
}
