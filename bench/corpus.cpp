/*
 * Builds deterministic mixed-language text. A word-list file, read once, gives weighted languages,
 * each with a word separator, a sentence ending and words, plus one list of symbols. A splitmix64
 * generator with a fixed starting state picks a language for each paragraph, then the sentence
 * counts, word counts, words and occasional symbols. corpus() grows one base of at most 1 MiB from
 * those paragraphs, repeats it to reach n bytes and trims the end to a character boundary, so for
 * the same word file the same n gives the same bytes.
 */
#include "corpus.hpp"

#include <cstdint>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <vector>

namespace bench {

namespace {

struct Language {
    std::uint64_t weight = 0;
    std::string separator, end;
    std::vector<std::string> words;
};

struct Lists {
    std::vector<Language> languages;
    std::vector<std::string> symbols;
    std::uint64_t total = 0;
};

std::vector<std::string> split(const std::string& s, char by) {
    std::vector<std::string> parts;
    std::string part;
    std::istringstream in(s);
    // Tab-split fields keep empty parts, so a line with an empty column still has four fields;
    // space-split word lists drop the empty parts that doubled spaces leave.
    while (std::getline(in, part, by))
        if (!part.empty() || by == '\t') parts.push_back(part);
    return parts;
}

const Lists& lists() {
    // Parsed on the first call only; if the file is missing or a line is malformed, the exception
    // leaves the static uninitialized, so the next call tries again.
    static const Lists lists = [] {
        std::ifstream in(SEALBOX_CORPUS_WORDS, std::ios::binary);
        if (!in) throw std::runtime_error("missing " SEALBOX_CORPUS_WORDS);
        Lists l;
        std::string line;
        while (std::getline(in, line)) {
            if (line.empty() || line[0] == '#') continue;
            const auto f = split(line, '\t');
            if (f.size() != 4) throw std::runtime_error(std::string("bad corpus line: ").append(line));
            Language lang;
            lang.weight = std::stoull(f[0]);
            // A separator column of "s" joins words with one space; any other value joins them
            // with nothing between.
            lang.separator.assign(f[1] == "s" ? 1 : 0, ' ');
            lang.end = f[2];
            lang.words = split(f[3], ' ');
            // A weight of 0 marks the symbol list rather than a language; a later such line
            // replaces an earlier one, and only weighted lines add to total.
            if (lang.weight == 0) {
                l.symbols = lang.words;
            } else {
                l.total += lang.weight;
                l.languages.push_back(std::move(lang));
            }
        }
        return l;
    }();
    return lists;
}

// splitmix64
struct Rng {
    std::uint64_t state = 0x5EA1B0C5;
    std::uint64_t next() {
        std::uint64_t z = (state += 0x9E3779B97F4A7C15ULL);
        z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ULL;
        z = (z ^ (z >> 27)) * 0x94D049BB133111EBULL;
        return z ^ (z >> 31);
    }
    std::size_t below(std::size_t n) { return static_cast<std::size_t>(next() % n); }
};

void paragraph(Rng& rng, std::string& out) {
    const Lists& l = lists();
    // Weighted pick: with weights 3 and 5 (total 8), a draw of 6 skips the first language (6 >= 3,
    // leaving 3) and lands in the second (3 < 5).
    std::uint64_t pick = rng.below(l.total);
    const Language* lang = &l.languages.front();
    for (const Language& candidate : l.languages) {
        if (pick < candidate.weight) {
            lang = &candidate;
            break;
        }
        pick -= candidate.weight;
    }
    // Two to five sentences of six to fifteen words each; after any word, a symbol is appended
    // with a chance of 1 in 40.
    const std::size_t sentences = 2 + rng.below(4);
    for (std::size_t s = 0; s < sentences; ++s) {
        const std::size_t words = 6 + rng.below(10);
        for (std::size_t w = 0; w < words; ++w) {
            if (w > 0) out += lang->separator;
            out += lang->words[rng.below(lang->words.size())];
            if (rng.below(40) == 0) out += l.symbols[rng.below(l.symbols.size())];
        }
        out += lang->end;
    }
    out += '\n';
}

}  // namespace

std::string corpus(std::size_t n) {
    // Past 1 MiB the text repeats: DEFLATE's window is 32 KiB, so the
    // repetition does not make it compress better.
    const std::size_t base_size = n < (std::size_t{1} << 20) ? n : (std::size_t{1} << 20);
    Rng rng;
    std::string base;
    while (base.size() < base_size) paragraph(rng, base);
    std::string out;
    out.reserve(n + base.size());
    while (out.size() < n) out += base;
    if (out.size() > n) {
        // Steps back over UTF-8 continuation bytes (10xxxxxx) so the cut starts a character, then
        // pads with newlines back to exactly n: if out[n] is the second byte of a character
        // starting at n-1, cut becomes n-1 and one newline is added.
        std::size_t cut = n;
        while (cut > 0 && (static_cast<unsigned char>(out[cut]) & 0xC0) == 0x80) --cut;
        out.resize(cut);
        out.append(n - cut, '\n');
    }
    return out;
}

}  // namespace bench
