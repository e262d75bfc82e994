// The string literals of the server's own sources, read from the checkout, so
// that schema tests run the statements the server runs and not copies that
// drift: adjacent literals joined as the compiler joins them, escapes decoded.
#pragma once

#include <cctype>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <regex>
#include <stdexcept>
#include <string>
#include <vector>

namespace oriel::test {

class ServerSource {
public:
    // `file` relative to the source root (ORIEL_SOURCE_DIR, set by ctest).
    explicit ServerSource(const std::string& file) : file_(file) {
        const char* root = std::getenv("ORIEL_SOURCE_DIR");
        if (!root) throw std::runtime_error("ORIEL_SOURCE_DIR is not set (run the test through ctest)");
        std::ifstream in(std::string(root) + "/" + file, std::ios::binary);
        if (!in) throw std::runtime_error("cannot read " + file);
        text_.assign(std::istreambuf_iterator<char>(in), {});
        scan();
    }

    const std::string& file() const { return file_; }

    // Whether `piece` lies inside one of the file's literals.
    bool holds(const std::string& piece) const {
        for (const auto& l : literals_)
            if (l.value.find(piece) != std::string::npos) return true;
        return false;
    }

    // The `index`-th literal of the definition of `name` ("kInsert =
    // "..." "...";", an array "kMoves[] = {...}", "kBeds{...}"), in order.
    std::string constant(const std::string& name, std::size_t index = 0) const {
        std::smatch m;
        const std::regex definition("\\b" + name + "\\s*(\\[\\s*\\])?\\s*[={]");
        if (!std::regex_search(text_, m, definition)) throw std::runtime_error(file_ + " defines no " + name);
        const std::size_t from = static_cast<std::size_t>(m.position(0) + m.length(0));
        std::size_t end = text_.size();
        for (std::size_t i = from; i < text_.size(); ++i) {
            if (text_[i] == ';' && !insideLiteral(i)) {
                end = i;
                break;
            }
        }
        std::size_t seen = 0;
        for (const auto& l : literals_) {
            if (l.begin < from || l.begin >= end) continue;
            if (seen++ == index) return l.value;
        }
        throw std::runtime_error(file_ + ": " + name + " has no literal " + std::to_string(index));
    }

    // The statement between "<KIND>[" and "]" of a delta script constant.
    std::string scriptPart(const std::string& name, const std::string& kind) const {
        const std::string script = constant(name);
        const std::size_t open = script.find(kind + "[");
        const std::size_t close = script.find(']', open);
        if (open == std::string::npos || close == std::string::npos)
            throw std::runtime_error(file_ + ": " + name + " has no " + kind + "[...]");
        return script.substr(open + kind.size() + 1, close - open - kind.size() - 1);
    }

private:
    struct Literal {
        std::size_t begin, end;  // in the file, from the first quote to after the last
        std::string value;
    };

    bool insideLiteral(std::size_t at) const {
        for (const auto& l : literals_)
            if (at >= l.begin && at < l.end) return true;
        return false;
    }

    // Skips blanks and comments from `i`.
    std::size_t skipSpace(std::size_t i) const {
        for (;;) {
            while (i < text_.size() && std::isspace(static_cast<unsigned char>(text_[i]))) ++i;
            if (text_.compare(i, 2, "//") == 0) {
                i = text_.find('\n', i);
                if (i == std::string::npos) return text_.size();
            } else if (text_.compare(i, 2, "/*") == 0) {
                i = text_.find("*/", i);
                if (i == std::string::npos) return text_.size();
                i += 2;
            } else {
                return i;
            }
        }
    }

    // One literal from its opening quote; appends its value, returns the
    // position after it.
    std::size_t readLiteral(std::size_t i, std::string& value) const {
        for (++i; i < text_.size() && text_[i] != '"'; ++i) {
            if (text_[i] != '\\') {
                value += text_[i];
                continue;
            }
            const char e = text_[++i];
            value += e == 'n' ? '\n' : e == 't' ? '\t' : e == 'r' ? '\r' : e;
        }
        return i + 1;
    }

    void scan() {
        for (std::size_t i = 0; i < text_.size();) {
            const char c = text_[i];
            if (text_.compare(i, 2, "//") == 0 || text_.compare(i, 2, "/*") == 0) {
                i = skipSpace(i);
            } else if (c == '\'' && i > 0 && std::isalnum(static_cast<unsigned char>(text_[i - 1]))) {
                ++i;  // a digit separator (10'000)
            } else if (c == '\'') {
                i = text_.find('\'', i + (text_[i + 1] == '\\' ? 3 : 2)) + 1;
            } else if (c == '"') {
                Literal l{i, 0, ""};
                i = readLiteral(i, l.value);
                // Adjacent literals are one.
                for (std::size_t next = skipSpace(i); next < text_.size() && text_[next] == '"'; next = skipSpace(i))
                    i = readLiteral(next, l.value);
                l.end = i;
                literals_.push_back(std::move(l));
            } else {
                ++i;
            }
        }
    }

    std::string file_;
    std::string text_;
    std::vector<Literal> literals_;
};

}  // namespace oriel::test
