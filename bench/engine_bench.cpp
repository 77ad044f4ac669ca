// The engine's benchmark: each unit and both pipelines at four content sizes,
// and the floor, the primitives a protect or open cannot do without, run in
// the same process on warm buffers. The summary gives each pipeline as a
// ratio of its floor.
//
//   sealcore_bench [--sizes=1024,65536,...] [Google Benchmark flags]
//   sealcore_bench --write-corpus=N

// The floor calls OpenSSL's lowest-level RSA entry points on purpose.
#define OPENSSL_SUPPRESS_DEPRECATED

#include <benchmark/benchmark.h>
#include <libdeflate.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/objects.h>
#include <openssl/pem.h>
#include <openssl/rsa.h>
#include <openssl/sha.h>
#include <openssl/x509.h>
#include <sys/random.h>
#include <sys/resource.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <map>
#include <memory>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

#include "corpus.hpp"
#include "sealcore/actions.hpp"
#include "sealcore/aes256.hpp"
#include "sealcore/cert.hpp"
#include "sealcore/codecs.hpp"
#include "sealcore/handles.hpp"
#include "sealcore/header.hpp"
#include "sealcore/key.hpp"
#include "sealcore/rsa.hpp"
#include "whole_buffer.hpp"

namespace {

using namespace sealcore;

std::string fixture(const std::string& name) {
    std::ifstream in(std::string(SEALBOX_FIXTURES_DIR) + "/" + name, std::ios::binary);
    if (!in) throw std::runtime_error("missing fixture " + name);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

struct Keys {
    std::string sender_crt = fixture("sender.crt"), sender_key = fixture("sender.key");
    std::string recipient_crt = fixture("recipient.crt"), recipient_key = fixture("recipient.key");
};
const Keys& keys() {
    static const Keys k;
    return k;
}

[[noreturn]] void die(const std::string& what) { throw std::runtime_error(what); }

Bytes to_bytes(std::string_view s) {
    Bytes b;
    b.resize(s.size());
    if (!s.empty()) std::memcpy(b.data(), s.data(), s.size());
    return b;
}

void warm(Bytes& b, std::size_t n) {
    b.resize(n);
    std::memset(b.data(), 1, n);
}

// Everything one content size needs, made once: the content and its stages,
// and warm buffers into which the floor writes.
struct Sample {
    std::string text;
    Bytes utf16, gz, sealed;
    Bytes w_utf16, w_gz, w_ct, w_inflated, w_utf8;

    explicit Sample(std::size_t n) {
        text = bench::corpus(n);
        auto encoded = Utf16BeEncoder().encode(as_view(text));
        if (!encoded) die(encoded.error());
        utf16 = std::move(*encoded);
        auto compressed = GzipCompressor().compress(utf16);
        if (!compressed) die(compressed.error());
        gz = std::move(*compressed);
        EncryptParams params;
        params.compressor = compressors::kGzip;
        InputCursor cursor(to_bytes(text));
        const Keys& k = keys();
        auto file = encrypt(as_view(k.sender_crt), as_view(k.sender_key), as_view(k.recipient_crt), params, cursor);
        if (!file) die(file.error());
        sealed = std::move(*file);
        // From the engine's allocator, so large ones sit on huge pages as the
        // engine's do, and touched once here, so the floor never pays for a
        // fresh page.
        warm(w_utf16, 2 * n + 64);
        warm(w_gz, libdeflate_gzip_compress_bound(nullptr, 2 * n) + 64);
        warm(w_ct, w_gz.size() + kTagSize);
        warm(w_inflated, 2 * n + 64);
        warm(w_utf8, 3 * n + 64);
    }
};

Sample& sample(std::size_t n) {
    static std::map<std::size_t, std::unique_ptr<Sample>> samples;
    auto& s = samples[n];
    if (!s) s = std::make_unique<Sample>(n);
    return *s;
}

// ---------------------------------------------------------------- the floor

using RsaPtr = std::unique_ptr<RSA, Free<RSA_free>>;

struct PemDer {
    unsigned char* data = nullptr;
    long size = 0;
    ~PemDer() { OPENSSL_clear_free(data, static_cast<std::size_t>(size)); }
};

// PEM decode with OpenSSL's reader.
void pem_decode(const std::string& text, PemDer& der) {
    BIO* bio = BIO_new_mem_buf(text.data(), static_cast<int>(text.size()));
    char* name = nullptr;
    char* header = nullptr;
    if (!bio || PEM_read_bio(bio, &name, &header, &der.data, &der.size) != 1) die("pem");
    OPENSSL_free(name);
    OPENSSL_free(header);
    BIO_free(bio);
}

// One DER element: its content and what follows it.
bool der_next(const unsigned char*& p, const unsigned char* end, unsigned char& tag, const unsigned char*& content,
              std::size_t& length) {
    if (end - p < 2) return false;
    tag = p[0];
    std::size_t len = p[1];
    p += 2;
    if (len & 0x80) {
        const std::size_t octets = len & 0x7F;
        if (octets == 0 || octets > 4 || static_cast<std::size_t>(end - p) < octets) return false;
        len = 0;
        for (std::size_t i = 0; i < octets; ++i) len = len << 8 | *p++;
    }
    if (static_cast<std::size_t>(end - p) < len) return false;
    content = p;
    length = len;
    p += len;
    return true;
}

// A certificate's RSA key: PEM decode, a walk over the DER to the
// SubjectPublicKeyInfo, and the key from its BIT STRING.
RsaPtr floor_certificate(const std::string& pem) {
    PemDer der;
    pem_decode(pem, der);
    const unsigned char* p = der.data;
    const unsigned char* end = p + der.size;
    unsigned char tag;
    const unsigned char* c;
    std::size_t n;
    if (!der_next(p, end, tag, c, n)) die("certificate");
    p = c, end = c + n;  // Certificate
    if (!der_next(p, end, tag, c, n)) die("tbs");
    p = c, end = c + n;  // TBSCertificate
    if (!der_next(p, end, tag, c, n)) die("tbs");
    if (tag == 0xA0 && !der_next(p, end, tag, c, n)) die("serial");
    for (int skip = 0; skip < 4; ++skip)  // signature, issuer, validity, subject
        if (!der_next(p, end, tag, c, n)) die("tbs");
    if (!der_next(p, end, tag, c, n)) die("spki");
    p = c, end = c + n;
    if (!der_next(p, end, tag, c, n) || !der_next(p, end, tag, c, n) || n < 1) die("spki");
    const unsigned char* bits = c + 1;
    RsaPtr rsa(d2i_RSAPublicKey(nullptr, &bits, static_cast<long>(n - 1)));
    if (!rsa) die("public key");
    return rsa;
}

// A PKCS#8 private key: PEM decode, PrivateKeyInfo, RSAPrivateKey. No checks.
RsaPtr floor_private_key(const std::string& pem) {
    PemDer der;
    pem_decode(pem, der);
    const unsigned char* p = der.data;
    PKCS8_PRIV_KEY_INFO* info = d2i_PKCS8_PRIV_KEY_INFO(nullptr, &p, der.size);
    const unsigned char* inner = nullptr;
    int inner_size = 0;
    if (!info || PKCS8_pkey_get0(nullptr, &inner, &inner_size, nullptr, info) != 1) die("pkcs8");
    RsaPtr rsa(d2i_RSAPrivateKey(nullptr, &inner, inner_size));
    PKCS8_PRIV_KEY_INFO_free(info);
    if (!rsa) die("private key");
    return rsa;
}

void floor_random(unsigned char* p, std::size_t n) {
    if (getrandom(p, n, 0) != static_cast<ssize_t>(n)) die("random");
}

// AES-256-GCM over n bytes, key schedule included.
void floor_gcm(bool encrypt, const unsigned char* key, const unsigned char* nonce, const std::uint8_t* in, std::size_t n,
               std::uint8_t* out, std::uint8_t* tag) {
    EVP_CIPHER_CTX* ctx = EVP_CIPHER_CTX_new();
    int len = 0;
    bool ok = ctx && EVP_CipherInit_ex(ctx, EVP_aes_256_gcm(), nullptr, key, nonce, encrypt ? 1 : 0) == 1;
    if (!encrypt) ok = ok && EVP_CIPHER_CTX_ctrl(ctx, EVP_CTRL_GCM_SET_TAG, 16, tag) == 1;
    ok = ok && EVP_CipherUpdate(ctx, out, &len, in, static_cast<int>(n)) == 1;
    ok = ok && EVP_CipherFinal_ex(ctx, out + len, &len) == 1;
    if (encrypt) ok = ok && EVP_CIPHER_CTX_ctrl(ctx, EVP_CTRL_GCM_GET_TAG, 16, tag) == 1;
    EVP_CIPHER_CTX_free(ctx);
    ERR_clear_error();
    if (!ok) die("gcm");
}

// The floor of protect: what the pipeline cannot avoid.
void floor_protect(Sample& s) {
    const Keys& k = keys();
    RsaPtr src = floor_certificate(k.sender_crt);
    RsaPtr key = floor_private_key(k.sender_key);
    RsaPtr dst = floor_certificate(k.recipient_crt);

    auto utf16 = utf16be_encode_to(as_view(s.text), s.w_utf16.data());
    if (!utf16) die("utf-16");
    libdeflate_compressor* deflater = libdeflate_alloc_compressor(6);
    const std::size_t gz = libdeflate_gzip_compress(deflater, s.w_utf16.data(), *utf16, s.w_gz.data(), s.w_gz.size());
    libdeflate_free_compressor(deflater);
    if (gz == 0) die("deflate");

    unsigned char material[44];
    floor_random(material, sizeof material);
    floor_gcm(true, material, material + 32, s.w_gz.data(), gz, s.w_ct.data(), s.w_ct.data() + gz);
    unsigned char wrapped[256];
    if (RSA_public_encrypt(44, material, wrapped, dst.get(), RSA_PKCS1_PADDING) != 256) die("wrap");

    unsigned char digest[32];
    SHA256(s.w_gz.data(), gz, digest);
    unsigned char signature[256];
    unsigned int signature_size = 0;
    if (RSA_sign(NID_sha256, digest, 32, signature, &signature_size, key.get()) != 1) die("sign");
    benchmark::DoNotOptimize(signature);
    benchmark::DoNotOptimize(wrapped);
}

// The floor of open, over the sample's protected file.
void floor_open(Sample& s) {
    const Keys& k = keys();
    RsaPtr src = floor_certificate(k.sender_crt);
    RsaPtr dst = floor_certificate(k.recipient_crt);
    RsaPtr key = floor_private_key(k.recipient_key);

    const std::uint8_t* file = s.sealed.data();
    unsigned char material[256];
    if (RSA_private_decrypt(256, file + kHeaderSize - 512, material, key.get(), RSA_PKCS1_PADDING) != 44)
        die("unwrap");
    const std::size_t n = s.sealed.size() - kHeaderSize - kTagSize;
    unsigned char tag[16];
    std::memcpy(tag, file + kHeaderSize + n, 16);
    floor_gcm(false, material, material + 32, file + kHeaderSize, n, s.w_ct.data(), tag);

    unsigned char digest[32];
    SHA256(s.w_ct.data(), n, digest);
    unsigned char em[256];
    if (RSA_public_decrypt(256, file + kHeaderSize - 256, em, src.get(), RSA_NO_PADDING) != 256) die("verify");
    benchmark::DoNotOptimize(em);

    libdeflate_decompressor* inflater = libdeflate_alloc_decompressor();
    std::size_t inflated = 0;
    const auto result =
        libdeflate_gzip_decompress(inflater, s.w_ct.data(), n, s.w_inflated.data(), s.w_inflated.size(), &inflated);
    libdeflate_free_decompressor(inflater);
    if (result != LIBDEFLATE_SUCCESS) die("inflate");
    auto utf8 = utf16be_decode_to(ByteView(s.w_inflated.data(), inflated), s.w_utf8.data());
    if (!utf8) die("utf-8");
    benchmark::DoNotOptimize(*utf8);
}

// ---------------------------------------------------------------- benchmarks

using Body = void (*)(benchmark::State&, std::size_t);

void count_bytes(benchmark::State& state, std::size_t n) {
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * n));
}

double system_seconds() {
    rusage r{};
    getrusage(RUSAGE_SELF, &r);
    return static_cast<double>(r.ru_stime.tv_sec) + static_cast<double>(r.ru_stime.tv_usec) * 1e-6;
}

double seconds_since(std::chrono::steady_clock::time_point t0) {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
}

// Runs the floor and the pipeline in turns, so that whatever else the machine
// is doing weighs on both alike; the iteration time is the pipeline's, and
// the counters give the floor's time, the ratio, and the pipeline's time in
// the kernel (fresh pages, mostly), which the warm floor does not spend.
template <class Floor, class Pipeline>
void paired(benchmark::State& state, std::size_t n, Floor floor, Pipeline pipeline) {
    double floor_total = 0, pipeline_total = 0, pipeline_system = 0;
    for (auto _ : state) {
        auto t0 = std::chrono::steady_clock::now();
        floor();
        floor_total += seconds_since(t0);
        const double s0 = system_seconds();
        const double t = pipeline();
        pipeline_system += system_seconds() - s0;
        pipeline_total += t;
        state.SetIterationTime(t);
    }
    const double iterations = static_cast<double>(state.iterations());
    state.counters["floor_ms"] = floor_total / iterations * 1e3;
    state.counters["sealbox_ms"] = pipeline_total / iterations * 1e3;
    state.counters["sealbox_sys_ms"] = pipeline_system / iterations * 1e3;
    state.counters["ratio"] = pipeline_total / floor_total;
    count_bytes(state, n);
}

// The module hands the engine a cursor that owns a copy of the file; that
// copy is the module's cost, so it is made outside the timed region, and
// the result's release inside it.
void bm_protect(benchmark::State& state, std::size_t n) {
    Sample& s = sample(n);
    const Keys& k = keys();
    EncryptParams params;
    params.compressor = compressors::kGzip;
    paired(state, n, [&] { floor_protect(s); }, [&] {
        InputCursor cursor(to_bytes(s.text));
        auto t0 = std::chrono::steady_clock::now();
        {
            auto file = encrypt(as_view(k.sender_crt), as_view(k.sender_key), as_view(k.recipient_crt), params, cursor);
            if (!file) die(file.error());
        }
        return seconds_since(t0);
    });
}

void bm_open(benchmark::State& state, std::size_t n) {
    Sample& s = sample(n);
    const Keys& k = keys();
    const DecryptParams params;
    paired(state, n, [&] { floor_open(s); }, [&] {
        InputCursor cursor(s.sealed);
        auto t0 = std::chrono::steady_clock::now();
        {
            auto content =
                decrypt(as_view(k.sender_crt), as_view(k.recipient_crt), as_view(k.recipient_key), params, cursor);
            if (!content) die(content.error());
            if (content->size() != n) die("open gave the wrong size");
        }
        return seconds_since(t0);
    });
}

void bm_utf16_encode(benchmark::State& state, std::size_t n) {
    Sample& s = sample(n);
    for (auto _ : state) benchmark::DoNotOptimize(Utf16BeEncoder().encode(as_view(s.text)));
    count_bytes(state, n);
}

void bm_utf16_decode(benchmark::State& state, std::size_t n) {
    Sample& s = sample(n);
    for (auto _ : state) benchmark::DoNotOptimize(Utf16BeEncoder().decode(s.utf16));
    count_bytes(state, n);
}

void bm_gzip_compress(benchmark::State& state, std::size_t n) {
    Sample& s = sample(n);
    for (auto _ : state) benchmark::DoNotOptimize(GzipCompressor().compress(s.utf16));
    count_bytes(state, n);
}

void bm_gzip_decompress(benchmark::State& state, std::size_t n) {
    Sample& s = sample(n);
    for (auto _ : state) benchmark::DoNotOptimize(GzipCompressor().decompress(s.gz));
    count_bytes(state, n);
}

void bm_aes_encrypt(benchmark::State& state, std::size_t n) {
    Sample& s = sample(n);
    for (auto _ : state) {
        auto cipher = aes256_generate();
        benchmark::DoNotOptimize(aes256_encrypt(*cipher, s.gz));
    }
    count_bytes(state, n);
}

void bm_aes_decrypt(benchmark::State& state, std::size_t n) {
    Sample& s = sample(n);
    auto cipher = aes256_generate();
    auto sealed = aes256_encrypt(*cipher, s.gz);
    const SecretBytes material = key_material(*cipher);
    for (auto _ : state) {
        auto c = aes256_from_key_material(material);
        benchmark::DoNotOptimize(aes256_decrypt(*c, *sealed));
    }
    count_bytes(state, n);
}

void bm_sign(benchmark::State& state, std::size_t n) {
    Sample& s = sample(n);
    auto key = load_private_key(as_view(keys().sender_key));
    for (auto _ : state) benchmark::DoNotOptimize(sign_data(*key, s.gz));
    count_bytes(state, n);
}

void bm_verify(benchmark::State& state, std::size_t n) {
    Sample& s = sample(n);
    auto key = load_private_key(as_view(keys().sender_key));
    auto cert = load_certificate(as_view(keys().sender_crt));
    auto signature = sign_data(*key, s.gz);
    for (auto _ : state)
        if (!verify_signature(cert->public_key, s.gz, *signature)) die("verify");
    count_bytes(state, n);
}

void bm_load_certificate(benchmark::State& state) {
    for (auto _ : state) benchmark::DoNotOptimize(load_certificate(as_view(keys().sender_crt)));
}

void bm_load_private_key(benchmark::State& state) {
    for (auto _ : state) benchmark::DoNotOptimize(load_private_key(as_view(keys().sender_key)));
}

// A private-key operation on a key loaded for it, as each call does.
void bm_unwrap_fresh_key(benchmark::State& state) {
    auto cert = load_certificate(as_view(keys().recipient_crt));
    std::uint8_t material[44] = {};
    auto wrapped = encrypt_key_material(cert->public_key, ByteView(material, 44));
    for (auto _ : state) {
        auto key = load_private_key(as_view(keys().recipient_key));
        benchmark::DoNotOptimize(decrypt_key_material(*key, *wrapped));
    }
}

void bm_wrap(benchmark::State& state) {
    auto cert = load_certificate(as_view(keys().recipient_crt));
    std::uint8_t material[44] = {};
    for (auto _ : state) benchmark::DoNotOptimize(encrypt_key_material(cert->public_key, ByteView(material, 44)));
}

void bm_header(benchmark::State& state) {
    Sample& s = sample(1024);
    for (auto _ : state) {
        InputCursor cursor(Bytes(s.sealed.begin(), s.sealed.begin() + kHeaderSize));
        auto h = read_header(cursor);
        benchmark::DoNotOptimize(validate_header(*h));
        benchmark::DoNotOptimize(header_to_bytes(*h));
    }
}

void bm_floor_certificate(benchmark::State& state) {
    for (auto _ : state) benchmark::DoNotOptimize(floor_certificate(keys().sender_crt));
}

void bm_floor_private_key(benchmark::State& state) {
    for (auto _ : state) benchmark::DoNotOptimize(floor_private_key(keys().sender_key));
}

void bm_floor_sign_fresh_key(benchmark::State& state) {
    unsigned char digest[32] = {1};
    unsigned char signature[256];
    unsigned int size = 0;
    for (auto _ : state) {
        RsaPtr key = floor_private_key(keys().sender_key);
        if (RSA_sign(NID_sha256, digest, 32, signature, &size, key.get()) != 1) die("sign");
    }
}

void bm_floor_deflate(benchmark::State& state, std::size_t n) {
    Sample& s = sample(n);
    for (auto _ : state) {
        libdeflate_compressor* c = libdeflate_alloc_compressor(6);
        benchmark::DoNotOptimize(
            libdeflate_gzip_compress(c, s.utf16.data(), s.utf16.size(), s.w_gz.data(), s.w_gz.size()));
        libdeflate_free_compressor(c);
    }
    count_bytes(state, n);
}

void bm_floor_inflate(benchmark::State& state, std::size_t n) {
    Sample& s = sample(n);
    for (auto _ : state) {
        libdeflate_decompressor* d = libdeflate_alloc_decompressor();
        std::size_t out = 0;
        benchmark::DoNotOptimize(
            libdeflate_gzip_decompress(d, s.gz.data(), s.gz.size(), s.w_inflated.data(), s.w_inflated.size(), &out));
        libdeflate_free_decompressor(d);
    }
    count_bytes(state, n);
}

void bm_floor_sha256(benchmark::State& state, std::size_t n) {
    Sample& s = sample(n);
    unsigned char digest[32];
    for (auto _ : state) benchmark::DoNotOptimize(SHA256(s.gz.data(), s.gz.size(), digest));
    count_bytes(state, n);
}

void bm_floor_utf16(benchmark::State& state, std::size_t n) {
    Sample& s = sample(n);
    for (auto _ : state) benchmark::DoNotOptimize(utf16be_encode_to(as_view(s.text), s.w_utf16.data()));
    count_bytes(state, n);
}

void bm_floor_utf8(benchmark::State& state, std::size_t n) {
    Sample& s = sample(n);
    for (auto _ : state) benchmark::DoNotOptimize(utf16be_decode_to(s.utf16, s.w_utf8.data()));
    count_bytes(state, n);
}

// ---------------------------------------------------------------- summary

// Keeps the paired runs' counters, for the ratio table.
class Collector : public benchmark::ConsoleReporter {
public:
    struct Pair {
        double floor_ms, sealbox_ms, ratio, system_ms;
    };
    std::map<std::string, Pair> pairs;

    void ReportRuns(const std::vector<Run>& runs) override {
        for (const Run& r : runs) {
            if (r.error_occurred || r.run_type != Run::RT_Iteration || !r.counters.count("ratio")) continue;
            std::string name = r.run_name.function_name;
            pairs[name] = {r.counters.at("floor_ms"), r.counters.at("sealbox_ms"), r.counters.at("ratio"),
                           r.counters.at("sealbox_sys_ms")};
        }
        ConsoleReporter::ReportRuns(runs);
    }
};

std::string size_name(std::size_t n) {
    if (n % (1 << 20) == 0) return std::to_string(n >> 20) + " MiB";
    if (n % (1 << 10) == 0) return std::to_string(n >> 10) + " KiB";
    return std::to_string(n) + " B";
}

std::string ms(double v) {
    char buf[32];
    std::snprintf(buf, sizeof buf, v < 10 ? "%.3f ms" : "%.1f ms", v);
    return buf;
}

void print_summary(const Collector& c, const std::vector<std::size_t>& sizes) {
    // "in kernel": the pipeline's system time, which the floor on warm buffers does not have.
    std::printf("\n| content | floor, protect | protect | ratio | in kernel | floor, open | open | ratio | in kernel |\n");
    std::printf("|---|---|---|---|---|---|---|---|---|\n");
    for (std::size_t n : sizes) {
        const std::string tag = std::string("/").append(std::to_string(n));
        auto p = c.pairs.find("protect" + tag);
        auto o = c.pairs.find("open" + tag);
        if (p == c.pairs.end() || o == c.pairs.end()) continue;
        std::printf("| %s | %s | %s | %.2fx | %s | %s | %s | %.2fx | %s |\n", size_name(n).c_str(),
                    ms(p->second.floor_ms).c_str(), ms(p->second.sealbox_ms).c_str(), p->second.ratio,
                    ms(p->second.system_ms).c_str(), ms(o->second.floor_ms).c_str(), ms(o->second.sealbox_ms).c_str(),
                    o->second.ratio, ms(o->second.system_ms).c_str());
    }
}

std::vector<std::size_t> parse_sizes(int& argc, char** argv) {
    std::vector<std::size_t> sizes{1 << 10, 64 << 10, 1 << 20, 64 << 20};
    int kept = 1;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        if (arg.rfind("--sizes=", 0) == 0) {
            sizes.clear();
            std::istringstream in(arg.substr(8));
            std::string item;
            while (std::getline(in, item, ',')) sizes.push_back(std::stoull(item));
        } else {
            argv[kept++] = argv[i];
        }
    }
    argc = kept;
    return sizes;
}

}  // namespace

int main(int argc, char** argv) {
    // --write-corpus=N: the content of size N on standard output, for a check
    // that the Python benchmark makes the same bytes.
    if (argc == 2 && std::strncmp(argv[1], "--write-corpus=", 15) == 0) {
        const std::string text = bench::corpus(std::stoull(argv[1] + 15));
        std::fwrite(text.data(), 1, text.size(), stdout);
        return 0;
    }
    const std::vector<std::size_t> sizes = parse_sizes(argc, argv);
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;

    auto sized = [](const char* name, Body body, std::size_t n) {
        auto* b = benchmark::RegisterBenchmark((std::string(name) + "/" + std::to_string(n)).c_str(), body, n);
        b->UseRealTime()->Unit(benchmark::kMillisecond);
        // One 64 MiB call takes long enough to be timed on its own; a few give a steadier figure.
        if (n >= (16u << 20)) b->MinTime(2.0);
        return b;
    };
    auto fixed = [](const char* name, void (*body)(benchmark::State&)) {
        benchmark::RegisterBenchmark(name, body)->UseRealTime()->Unit(benchmark::kMicrosecond);
    };

    fixed("unit/load_certificate", bm_load_certificate);
    fixed("unit/load_private_key", bm_load_private_key);
    fixed("unit/unwrap_fresh_key", bm_unwrap_fresh_key);
    fixed("unit/wrap", bm_wrap);
    fixed("unit/header_read_validate_write", bm_header);
    fixed("floor/certificate", bm_floor_certificate);
    fixed("floor/private_key", bm_floor_private_key);
    fixed("floor/sign_fresh_key", bm_floor_sign_fresh_key);
    for (std::size_t n : sizes) {
        sized("unit/utf16_encode", bm_utf16_encode, n);
        sized("unit/utf16_decode", bm_utf16_decode, n);
        sized("unit/gzip_compress", bm_gzip_compress, n);
        sized("unit/gzip_decompress", bm_gzip_decompress, n);
        sized("unit/aes_encrypt", bm_aes_encrypt, n);
        sized("unit/aes_decrypt", bm_aes_decrypt, n);
        sized("unit/sign", bm_sign, n);
        sized("unit/verify", bm_verify, n);
        sized("floor/utf16_encode", bm_floor_utf16, n);
        sized("floor/utf16_decode", bm_floor_utf8, n);
        sized("floor/deflate6", bm_floor_deflate, n);
        sized("floor/inflate", bm_floor_inflate, n);
        sized("floor/sha256", bm_floor_sha256, n);
    }
    for (std::size_t n : sizes) {
        const std::string tag = std::string("/").append(std::to_string(n));
        auto* protect = benchmark::RegisterBenchmark(("protect" + tag).c_str(), bm_protect, n);
        auto* open = benchmark::RegisterBenchmark(("open" + tag).c_str(), bm_open, n);
        for (auto* b : {protect, open}) b->UseManualTime()->Unit(benchmark::kMillisecond);
        // A 64 MiB protect takes seconds: a fixed few pairs, not a time budget.
        if (n >= (16u << 20)) {
            protect->Iterations(3);
            open->Iterations(10);
        }
    }

    Collector collector;
    benchmark::RunSpecifiedBenchmarks(&collector);
    print_summary(collector, sizes);
    benchmark::Shutdown();
    return 0;
}
