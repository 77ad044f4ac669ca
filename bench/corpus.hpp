// The benchmark's content: mixed-language UTF-8 text made from a fixed seed.
// bench/corpus.py makes the same bytes for the Python benchmark.
#pragma once

#include <cstddef>
#include <string>

namespace bench {

// Exactly n bytes of valid UTF-8 text.
std::string corpus(std::size_t n);

}  // namespace bench
