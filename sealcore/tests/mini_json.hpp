// A small JSON reader for test vector files: objects, arrays, strings,
// numbers, true/false/null. Throws std::runtime_error on malformed input.
#pragma once

#include <cctype>
#include <fstream>
#include <map>
#include <memory>
#include <sstream>
#include <stdexcept>
#include <string>
#include <variant>
#include <vector>

namespace mini_json {

// Forward declaration, so that Object and Array can name Value before Value is complete.
struct Value;
using Object = std::map<std::string, Value>;
using Array = std::vector<Value>;

// A JSON value holds one of six alternatives; objects and arrays sit behind shared_ptr, so copying
// a Value copies only the pointer and both copies share one container.
struct Value {
    std::variant<std::nullptr_t, bool, double, std::string, std::shared_ptr<Array>, std::shared_ptr<Object>> v;

    // Looks up a key in an object value: std::get throws std::bad_variant_access when this value
    // is not an object, and an absent key throws runtime_error.
    const Value& operator[](const std::string& key) const {
        const Object& o = *std::get<std::shared_ptr<Object>>(v);
        auto it = o.find(key);
        if (it == o.end()) throw std::runtime_error("missing key " + key);
        return it->second;
    }
    // Never throws, unlike operator[]: a value that is not an object simply has no keys.
    bool has(const std::string& key) const {
        auto* o = std::get_if<std::shared_ptr<Object>>(&v);
        return o && (*o)->count(key);
    }
    // These accessors throw std::bad_variant_access when another alternative is held; every JSON
    // number is stored as a double.
    const Array& array() const { return *std::get<std::shared_ptr<Array>>(v); }
    const std::string& str() const { return std::get<std::string>(v); }
    double num() const { return std::get<double>(v); }
};

class Parser {
public:
    explicit Parser(std::string text) : s_(std::move(text)) {}

    // The input must be exactly one value, with only whitespace after it, so text such as "1 2"
    // fails.
    Value parse() {
        Value v = value();
        ws();
        if (i_ != s_.size()) throw std::runtime_error("trailing JSON");
        return v;
    }

private:
    std::string s_;
    // Read position in s_; each helper advances it past what it consumed.
    std::size_t i_ = 0;

    void ws() {
        while (i_ < s_.size() && std::isspace(static_cast<unsigned char>(s_[i_]))) ++i_;
    }
    // Skips whitespace first, so callers always see the next significant character; running off
    // the end is an error here rather than a sentinel character.
    char peek() {
        ws();
        if (i_ >= s_.size()) throw std::runtime_error("unexpected end of JSON");
        return s_[i_];
    }
    void expect(char c) {
        if (peek() != c) throw std::runtime_error(std::string("expected ") + c);
        ++i_;
    }
    // Consumes the word only on an exact match at i_; a shorter tail compares unequal and leaves
    // i_ where it was.
    bool literal(const char* word) {
        std::string w(word);
        if (s_.compare(i_, w.size(), w) != 0) return false;
        i_ += w.size();
        return true;
    }

    // Dispatches on the first significant character; anything that is not a container, string or
    // literal is handed to std::stod.
    Value value() {
        char c = peek();
        if (c == '{') {
            ++i_;
            auto o = std::make_shared<Object>();
            // The empty object is handled before the loop, because the loop demands a key first.
            if (peek() == '}') {
                ++i_;
                return {o};
            }
            for (;;) {
                // Keys go into a std::map, so a repeated key keeps its last value and the order of
                // the keys in the file is lost.
                std::string k = string();
                expect(':');
                (*o)[k] = value();
                // After a member, a comma continues the loop and anything else must close the
                // object; a trailing comma before '}' therefore fails in string(), which expects a
                // quote.
                if (peek() == ',') {
                    ++i_;
                    continue;
                }
                expect('}');
                return {o};
            }
        }
        if (c == '[') {
            ++i_;
            auto a = std::make_shared<Array>();
            if (peek() == ']') {
                ++i_;
                return {a};
            }
            for (;;) {
                a->push_back(value());
                if (peek() == ',') {
                    ++i_;
                    continue;
                }
                expect(']');
                return {a};
            }
        }
        if (c == '"') return {string()};
        if (literal("true")) return {true};
        if (literal("false")) return {false};
        if (literal("null")) return {nullptr};
        // std::stod looks at no more than 64 characters and reports in used how many it parsed; i_
        // advances by exactly that count.
        std::size_t used = 0;
        double d = std::stod(s_.substr(i_, 64), &used);
        i_ += used;
        return {d};
    }

    // Copies characters up to the closing quote, translating backslash escapes, and returns the
    // text as UTF-8 bytes.
    std::string string() {
        expect('"');
        std::string out;
        while (i_ < s_.size() && s_[i_] != '"') {
            char c = s_[i_++];
            if (c != '\\') {
                out.push_back(c);
                continue;
            }
            // A backslash at the very end stops the loop, and expect('"') below then throws.
            if (i_ >= s_.size()) break;
            char e = s_[i_++];
            switch (e) {
                case 'n': out.push_back('\n'); break;
                case 't': out.push_back('\t'); break;
                case 'r': out.push_back('\r'); break;
                case 'b': out.push_back('\b'); break;
                case 'f': out.push_back('\f'); break;
                case 'u': {
                    unsigned cp = std::stoul(s_.substr(i_, 4), nullptr, 16);
                    i_ += 4;
                    if (cp >= 0xD800 && cp < 0xDC00 && s_.compare(i_, 2, "\\u") == 0) {
                        unsigned lo = std::stoul(s_.substr(i_ + 2, 4), nullptr, 16);
                        i_ += 6;
                        cp = 0x10000 + ((cp - 0xD800) << 10) + (lo - 0xDC00);
                    }
                    // Writes cp as UTF-8 in one to four bytes; e.g. 0xE9 takes the two-byte
                    // branch, giving 0xC0|(0xE9>>6) = 0xC3, then 0x80|(0xE9&0x3F) = 0xA9.
                    if (cp < 0x80) {
                        out.push_back(static_cast<char>(cp));
                    } else if (cp < 0x800) {
                        out.push_back(static_cast<char>(0xC0 | cp >> 6));
                        out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
                    } else if (cp < 0x10000) {
                        out.push_back(static_cast<char>(0xE0 | cp >> 12));
                        out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
                        out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
                    } else {
                        out.push_back(static_cast<char>(0xF0 | cp >> 18));
                        out.push_back(static_cast<char>(0x80 | ((cp >> 12) & 0x3F)));
                        out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
                        out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
                    }
                    break;
                }
                default: out.push_back(e);
            }
        }
        expect('"');
        return out;
    }
};

// Reads the whole file in binary mode and parses it in one pass; a path that cannot be opened
// throws before any parsing.
inline Value load(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) throw std::runtime_error("cannot open " + path);
    std::ostringstream s;
    s << in.rdbuf();
    return Parser(s.str()).parse();
}

}  // namespace mini_json
