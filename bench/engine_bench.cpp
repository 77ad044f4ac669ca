// The engine's benchmark: each unit and both pipelines at five content sizes,
// and the floor (floor.hpp), the primitives a protect or open cannot do
// without, run in the same process on warm buffers. The summary gives each
// pipeline as a ratio of its floor.
//
//   sealcore_bench [--sizes=1024,65536,...] [Google Benchmark flags]
//   sealcore_bench --write-corpus=N

#include <benchmark/benchmark.h>
#include <libdeflate.h>
#include <openssl/objects.h>
#include <openssl/rsa.h>
#include <openssl/sha.h>
#include <sys/resource.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <map>
#include <memory>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

#include "corpus.hpp"
#include "floor.hpp"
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
using namespace bench;

// ---------------------------------------------------------------- benchmarks

using Body = void (*)(benchmark::State&, std::size_t);

// Throughput is counted in content bytes, n per iteration, even for stages whose input is the
// larger UTF-16 form or the smaller gzip form, so every stage's rate compares against the same
// content size.
void count_bytes(benchmark::State& state, std::size_t n) {
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * n));
}

// Kernel CPU time of the whole process so far, in seconds; only the difference between two
// readings is used.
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
    // Totals over all iterations, turned into per-iteration milliseconds once the loop ends.
    double floor_total = 0, pipeline_total = 0, pipeline_system = 0;
    for (auto _ : state) {
        auto t0 = std::chrono::steady_clock::now();
        floor();
        floor_total += seconds_since(t0);
        // The kernel-time reading brackets the whole pipeline call, cursor setup included, while t
        // covers only the region the pipeline times itself.
        const double s0 = system_seconds();
        const double t = pipeline();
        pipeline_system += system_seconds() - s0;
        pipeline_total += t;
        // With manual time the reported iteration time is t; main sets UseManualTime for protect
        // and open, which this needs.
        state.SetIterationTime(t);
    }
    const double iterations = static_cast<double>(state.iterations());
    state.counters["floor_ms"] = floor_total / iterations * 1e3;
    state.counters["sealbox_ms"] = pipeline_total / iterations * 1e3;
    state.counters["sealbox_sys_ms"] = pipeline_system / iterations * 1e3;
    // A ratio of totals, not an average of per-iteration ratios: a 2 ms floor and a 3 ms pipeline
    // give 1.5.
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
            // The result lives only inside these braces, so its release happens before the clock
            // is read below.
            auto file = encrypt(as_view(k.sender_crt), as_view(k.sender_key), as_view(k.recipient_crt), params, cursor);
            // die throws, which ends the run instead of timing a failed protect.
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
        // The input is the engine's own protected file for this size, made once when the Sample
        // was built.
        InputCursor cursor(s.sealed);
        auto t0 = std::chrono::steady_clock::now();
        {
            auto content =
                decrypt(as_view(k.sender_crt), as_view(k.recipient_crt), as_view(k.recipient_key), params, cursor);
            if (!content) die(content.error());
            // A successful open must also give back exactly the n content bytes that were
            // protected.
            if (content->size() != n) die("open gave the wrong size");
        }
        return seconds_since(t0);
    });
}

void bm_utf16_encode(benchmark::State& state, std::size_t n) {
    Sample& s = sample(n);
    // A fresh encoder is constructed each iteration, so any per-object setup counts in the time.
    for (auto _ : state) benchmark::DoNotOptimize(Utf16BeEncoder().encode(as_view(s.text)));
    count_bytes(state, n);
}

void bm_utf16_decode(benchmark::State& state, std::size_t n) {
    Sample& s = sample(n);
    // Decodes the sample's precomputed UTF-16 form, so this does not depend on the encode
    // benchmark.
    for (auto _ : state) benchmark::DoNotOptimize(Utf16BeEncoder().decode(s.utf16));
    count_bytes(state, n);
}

void bm_gzip_compress(benchmark::State& state, std::size_t n) {
    Sample& s = sample(n);
    // Compresses the UTF-16 form, about 2n bytes, though throughput is still counted in n content
    // bytes.
    for (auto _ : state) benchmark::DoNotOptimize(GzipCompressor().compress(s.utf16));
    count_bytes(state, n);
}

void bm_gzip_decompress(benchmark::State& state, std::size_t n) {
    Sample& s = sample(n);
    // Decompresses the gzip bytes made once in Sample.
    for (auto _ : state) benchmark::DoNotOptimize(GzipCompressor().decompress(s.gz));
    count_bytes(state, n);
}

void bm_aes_encrypt(benchmark::State& state, std::size_t n) {
    Sample& s = sample(n);
    for (auto _ : state) {
        // A new key is generated every iteration, so key generation is timed together with
        // encrypting the gzip bytes.
        auto cipher = aes256_generate();
        benchmark::DoNotOptimize(aes256_encrypt(*cipher, s.gz));
    }
    count_bytes(state, n);
}

void bm_aes_decrypt(benchmark::State& state, std::size_t n) {
    Sample& s = sample(n);
    // The ciphertext and key material are made once, outside the loop; each iteration rebuilds the
    // cipher from the material, so that rebuild is timed with the decrypt.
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
    // The key is loaded once outside the loop, so only signing the gzip bytes is timed.
    auto key = load_private_key(as_view(keys().sender_key));
    for (auto _ : state) benchmark::DoNotOptimize(sign_data(*key, s.gz));
    count_bytes(state, n);
}

void bm_verify(benchmark::State& state, std::size_t n) {
    Sample& s = sample(n);
    auto key = load_private_key(as_view(keys().sender_key));
    auto cert = load_certificate(as_view(keys().sender_crt));
    // The signature is made once; each iteration verifies it, and a false result throws through
    // die.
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
    // 44 zero bytes, the same length floor_protect wraps; only the cost of the RSA operations is
    // measured, so their value does not matter.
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
    // Only the public-key wrap is timed; the certificate is parsed once above.
    for (auto _ : state) benchmark::DoNotOptimize(encrypt_key_material(cert->public_key, ByteView(material, 44)));
}

void bm_header(benchmark::State& state) {
    // The sample for 1024 bytes is enough, since only the first kHeaderSize bytes of its sealed
    // file are used.
    Sample& s = sample(1024);
    for (auto _ : state) {
        // Each iteration builds a cursor over a copy of just the header bytes, reads the header,
        // validates it and serializes it again.
        InputCursor cursor(Bytes(s.sealed.begin(), s.sealed.begin() + kHeaderSize));
        auto h = read_header(cursor);
        benchmark::DoNotOptimize(validate_header(*h));
        benchmark::DoNotOptimize(header_to_bytes(*h));
    }
}

void bm_floor_certificate(benchmark::State& state) {
    // The floor's parsers, timed alone, next to unit/load_certificate and unit/load_private_key.
    for (auto _ : state) benchmark::DoNotOptimize(floor_certificate(keys().sender_crt));
}

void bm_floor_private_key(benchmark::State& state) {
    for (auto _ : state) benchmark::DoNotOptimize(floor_private_key(keys().sender_key));
}

void bm_floor_sign_fresh_key(benchmark::State& state) {
    // The digest is 1 followed by 31 zeros; the signing cost does not depend on its value, and the
    // key is parsed every iteration, as in floor_protect.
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
        // The compressor is allocated and freed each iteration at level 6, as floor_protect does,
        // and writes into the warm w_gz buffer.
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
        // Inflates the engine's gzip output into the warm w_inflated buffer, with the decompressor
        // allocated each iteration, as floor_open does.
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
    // Hashes the gzip bytes, the data that floor_protect signs.
    for (auto _ : state) benchmark::DoNotOptimize(SHA256(s.gz.data(), s.gz.size(), digest));
    count_bytes(state, n);
}

void bm_floor_utf16(benchmark::State& state, std::size_t n) {
    Sample& s = sample(n);
    // Encodes into the warm w_utf16 buffer, so no allocation is timed, unlike unit/utf16_encode.
    for (auto _ : state) benchmark::DoNotOptimize(utf16be_encode_to(as_view(s.text), s.w_utf16.data()));
    count_bytes(state, n);
}

void bm_floor_utf8(benchmark::State& state, std::size_t n) {
    Sample& s = sample(n);
    // Decodes the sample's UTF-16 form into the warm w_utf8 buffer.
    for (auto _ : state) benchmark::DoNotOptimize(utf16be_decode_to(s.utf16, s.w_utf8.data()));
    count_bytes(state, n);
}

// ---------------------------------------------------------------- summary

// Keeps the paired runs' counters, for the ratio table.
class Collector : public benchmark::ConsoleReporter {
public:
    // Per-iteration averages in milliseconds from paired's counters, with the pipeline's kernel
    // time in system_ms.
    struct Pair {
        double floor_ms, sealbox_ms, ratio, system_ms;
    };
    std::map<std::string, Pair> pairs;

    // Keeps only finished iteration runs that carry a ratio counter, which leaves out aggregates,
    // errored runs and every unpaired benchmark; a later run under the same name overwrites an
    // earlier one. The console output is then printed as usual.
    void ReportRuns(const std::vector<Run>& runs) override {
        for (const Run& r : runs) {
            if (r.error_occurred || r.run_type != Run::RT_Iteration || !r.counters.count("ratio")) continue;
            // The registered name, such as "protect/65536", which print_summary looks up.
            std::string name = r.run_name.function_name;
            pairs[name] = {r.counters.at("floor_ms"), r.counters.at("sealbox_ms"), r.counters.at("ratio"),
                           r.counters.at("sealbox_sys_ms")};
        }
        ConsoleReporter::ReportRuns(runs);
    }
};

// Picks the largest exact unit: 65536 gives "64 KiB", 1048576 gives "1 MiB" and 1000 gives "1000
// B".
std::string size_name(std::size_t n) {
    if (n % (1 << 20) == 0) return std::to_string(n >> 20) + " MiB";
    if (n % (1 << 10) == 0) return std::to_string(n >> 10) + " KiB";
    return std::to_string(n) + " B";
}

std::string ms(double v) {
    char buf[32];
    // Three decimals below 10 ms, one above: 2.5 gives "2.500 ms" and 12.34 gives "12.3 ms".
    std::snprintf(buf, sizeof buf, v < 10 ? "%.3f ms" : "%.1f ms", v);
    return buf;
}

void print_summary(const Collector& c, const std::vector<std::size_t>& sizes) {
    // "in kernel": the pipeline's system time, which the floor on warm buffers does not have.
    std::printf("\n| content | floor, protect | protect | ratio | in kernel | floor, open | open | ratio | in kernel |\n");
    std::printf("|---|---|---|---|---|---|---|---|---|\n");
    // A size is skipped unless both its protect and its open runs were reported, for example when
    // a benchmark filter left one of them out.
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
    // Defaults: 1 KiB, 64 KiB, 1 MiB, 8 MiB and 64 MiB.
    std::vector<std::size_t> sizes{1 << 10, 64 << 10, 1 << 20, 8 << 20, 64 << 20};
    int kept = 1;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        // Each --sizes replaces the list, so the last one wins; "--sizes=1024,65536" gives {1024,
        // 65536}, and an item that is not a number makes stoull throw.
        if (arg.rfind("--sizes=", 0) == 0) {
            sizes.clear();
            std::istringstream in(arg.substr(8));
            std::string item;
            while (std::getline(in, item, ',')) sizes.push_back(std::stoull(item));
        } else {
            // Compacts argv without --sizes, so Google Benchmark never sees it and does not report
            // it as unrecognized.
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
        // Applies only when this is the sole argument; the text goes out unchanged, with no
        // trailing output.
        const std::string text = bench::corpus(std::stoull(argv[1] + 15));
        std::fwrite(text.data(), 1, text.size(), stdout);
        return 0;
    }
    const std::vector<std::size_t> sizes = parse_sizes(argc, argv);
    // Initialize removes the flags it knows; anything left over is reported and ends the program
    // with 1.
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;

    auto sized = [](const char* name, Body body, std::size_t n) {
        // Names such as "unit/sign/65536", with n passed on to the body. With the default sizes,
        // only 64 MiB reaches the 16 MiB threshold for the longer minimum time.
        auto* b = benchmark::RegisterBenchmark((std::string(name) + "/" + std::to_string(n)).c_str(), body, n);
        b->UseRealTime()->Unit(benchmark::kMillisecond);
        // One 64 MiB call takes long enough to be timed on its own; a few give a steadier figure.
        if (n >= (16u << 20)) b->MinTime(2.0);
        return b;
    };
    auto fixed = [](const char* name, void (*body)(benchmark::State&)) {
        benchmark::RegisterBenchmark(name, body)->UseRealTime()->Unit(benchmark::kMicrosecond);
    };

    // Benchmarks that do not depend on content size, reported in microseconds.
    fixed("unit/load_certificate", bm_load_certificate);
    fixed("unit/load_private_key", bm_load_private_key);
    fixed("unit/unwrap_fresh_key", bm_unwrap_fresh_key);
    fixed("unit/wrap", bm_wrap);
    fixed("unit/header_read_validate_write", bm_header);
    fixed("floor/certificate", bm_floor_certificate);
    fixed("floor/private_key", bm_floor_private_key);
    fixed("floor/sign_fresh_key", bm_floor_sign_fresh_key);
    // For each size: the engine's units, then the floor's matching primitives.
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
    // The paired pipelines are registered last, so they run after all the unit and floor
    // benchmarks.
    for (std::size_t n : sizes) {
        const std::string tag = std::string("/").append(std::to_string(n));
        auto* protect = benchmark::RegisterBenchmark(("protect" + tag).c_str(), bm_protect, n);
        auto* open = benchmark::RegisterBenchmark(("open" + tag).c_str(), bm_open, n);
        // Manual time makes the reported time the one paired passes to SetIterationTime.
        for (auto* b : {protect, open}) b->UseManualTime()->Unit(benchmark::kMillisecond);
        // A 64 MiB protect takes seconds: a fixed few pairs, not a time budget.
        if (n >= (16u << 20)) {
            // Three protects and ten opens at sizes of 16 MiB and up.
            protect->Iterations(3);
            open->Iterations(10);
        }
    }

    Collector collector;
    // The collector is the display reporter, so it sees every run; the summary is printed after
    // all runs have finished.
    benchmark::RunSpecifiedBenchmarks(&collector);
    print_summary(collector, sizes);
    benchmark::Shutdown();
    return 0;
}
