"""The benchmark's content: mixed-language UTF-8 text from a fixed seed.

The same bytes as bench/corpus.cpp makes for the engine's benchmark.
"""

import os

_WORDS = os.path.join(os.path.dirname(os.path.abspath(__file__)), "corpus_words.txt")
_MASK = (1 << 64) - 1


def _lists():
    languages, symbols = [], []
    with open(_WORDS, encoding="utf-8", newline="\n") as f:
        for line in f.read().split("\n"):
            if not line or line.startswith("#"):
                continue
            weight, sep, end, words = line.split("\t")
            words = [w for w in words.split(" ") if w]
            if int(weight) == 0:
                symbols = words
            else:
                languages.append((int(weight), " " if sep == "s" else "", end, words))
    return languages, symbols


class _Rng:  # splitmix64
    def __init__(self):
        self.state = 0x5EA1B0C5

    def below(self, n):
        self.state = (self.state + 0x9E3779B97F4A7C15) & _MASK
        z = self.state
        z = ((z ^ (z >> 30)) * 0xBF58476D1CE4E5B9) & _MASK
        z = ((z ^ (z >> 27)) * 0x94D049BB133111EB) & _MASK
        return (z ^ (z >> 31)) % n


def corpus(n):
    """Exactly n bytes of valid UTF-8 text."""
    languages, symbols = _lists()
    total = sum(lang[0] for lang in languages)
    base_size = min(n, 1 << 20)
    rng = _Rng()
    parts, size = [], 0
    while size < base_size:
        pick = rng.below(total)
        lang = languages[0]
        for candidate in languages:
            if pick < candidate[0]:
                lang = candidate
                break
            pick -= candidate[0]
        _, sep, end, words = lang
        paragraph = []
        for _ in range(2 + rng.below(4)):
            sentence = []
            for _ in range(6 + rng.below(10)):
                word = words[rng.below(len(words))]
                if rng.below(40) == 0:
                    word += symbols[rng.below(len(symbols))]
                sentence.append(word)
            paragraph.append(sep.join(sentence) + end)
        text = ("".join(paragraph) + "\n").encode("utf-8")
        parts.append(text)
        size += len(text)
    base = b"".join(parts)
    out = base * (-(-n // len(base))) if base else b""
    if len(out) > n:
        cut = n
        while cut > 0 and (out[cut] & 0xC0) == 0x80:
            cut -= 1
        out = out[:cut] + b"\n" * (n - cut)
    return out
