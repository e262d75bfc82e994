#include "platform/registry/registry_text.h"

#include <cstdio>

#include "platform/text/ascii.h"
#include "platform/text/encoding.h"

namespace oriel::registry {
namespace {

bool isBlank(char c) { return c == ' ' || c == '\t'; }

std::string_view trim(std::string_view s) {
    while (!s.empty() && isBlank(s.front())) s.remove_prefix(1);
    while (!s.empty() && (isBlank(s.back()) || s.back() == '\r')) s.remove_suffix(1);
    return s;
}

class Parser {
public:
    Parser(std::string_view text, std::string_view source) : text_(text), source_(source) {}

    Registry run() {
        if (text_.substr(0, 3) == "\xEF\xBB\xBF") text_.remove_prefix(3);
        if (text_.find_first_not_of(" \t\r\n") == std::string_view::npos) return {};
        bool headerSeen = false;
        std::size_t pos = 0;
        while (pos <= text_.size()) {
            std::size_t end = text_.find('\n', pos);
            std::string_view raw = text_.substr(pos, end == std::string_view::npos ? std::string_view::npos : end - pos);
            ++line_;
            if (!text::IsValidUtf8(raw)) fail("the line is not valid UTF-8");
            std::string_view line = trim(raw);
            if (!headerSeen) {
                if (line != kRegistryHeader)
                    fail("not a registry file: the first line must be '" + std::string(kRegistryHeader) + "'");
                headerSeen = true;
            } else if (!line.empty() && line.front() != ';') {
                if (line.front() == '[')
                    keyLine(line);
                else
                    valueLine(line);
            }
            if (end == std::string_view::npos) break;
            pos = end + 1;
        }
        return std::move(registry_);
    }

private:
    [[noreturn]] void fail(const std::string& what) const {
        throw RegistryFormatError(std::string(source_) + ":" + std::to_string(line_) + ": " + what, line_);
    }

    void keyLine(std::string_view line) {
        if (line.size() < 2 || line.back() != ']') fail("a key line must end with ']'");
        std::string_view inner = line.substr(1, line.size() - 2);
        if (!inner.empty() && inner.front() == '-') fail("deleting keys is not supported in a registry file");
        if (!sameName(inner.substr(0, kRootName.size()), kRootName) ||
            (inner.size() > kRootName.size() && inner[kRootName.size()] != '\\'))
            fail("key '" + std::string(inner) + "' is not under " + std::string(kRootName));
        if (inner.size() == kRootName.size() + 1) fail("key '" + std::string(inner) + "' has an empty key name");
        std::string_view path = inner.size() > kRootName.size() ? inner.substr(kRootName.size() + 1) : "";
        try {
            registry_.createKey(path);
        } catch (const RegistryError& e) {
            fail(e.what());
        }
        currentKey_ = std::string(path);
        inKey_ = true;
    }

    void valueLine(std::string_view line) {
        if (!inKey_) fail("a value must follow a key line");
        std::size_t pos = 0;
        std::string name;
        if (line.front() == '@') {
            pos = 1;
        } else if (line.front() == '"') {
            name = quoted(line, pos);
        } else {
            fail("expected a quoted value name or @");
        }
        if (pos >= line.size() || line[pos] != '=') fail("expected '=' after the value name");
        ++pos;
        if (pos >= line.size()) fail("the value has no data");
        if (line[pos] != '"') {
            std::string_view rest = line.substr(pos);
            if (rest.substr(0, 6) == "dword:" || rest.substr(0, 3) == "hex")
                fail("only string values are supported");
            if (rest == "-") fail("deleting values is not supported in a registry file");
            fail("expected the value's data in double quotes");
        }
        std::string data = quoted(line, pos);
        if (pos != line.size()) fail("unexpected text after the value's data");
        // Escapes can spell bytes that are no UTF-8: said as this line's fault.
        try {
            registry_.setValue(currentKey_, name, data);
        } catch (const RegistryError& e) {
            fail(e.what());
        }
    }

    // Reads a quoted string starting at line[pos] == '"'; leaves pos after
    // the closing quote.
    std::string quoted(std::string_view line, std::size_t& pos) {
        std::string out;
        ++pos;
        while (true) {
            if (pos >= line.size()) fail("unterminated string");
            char c = line[pos++];
            if (c == '"') return out;
            auto u = static_cast<unsigned char>(c);
            if (u < 0x20 || u == 0x7F) fail("control character in a string (write it as an escape)");
            if (c != '\\') {
                out += c;
                continue;
            }
            if (pos >= line.size()) fail("unterminated string");
            char e = line[pos++];
            switch (e) {
            case '\\': out += '\\'; break;
            case '"': out += '"'; break;
            case 'n': out += '\n'; break;
            case 'r': out += '\r'; break;
            case 't': out += '\t'; break;
            case 'x': {
                int hi = pos < line.size() ? text::HexDigitValue(line[pos]) : -1;
                int lo = pos + 1 < line.size() ? text::HexDigitValue(line[pos + 1]) : -1;
                if (hi < 0 || lo < 0) fail("\\x must be followed by two hex digits");
                out += static_cast<char>(hi * 16 + lo);
                pos += 2;
                break;
            }
            default: fail(std::string("unknown escape \\") + e);
            }
        }
    }

    std::string_view text_;
    std::string_view source_;
    int line_ = 0;
    Registry registry_;
    std::string currentKey_;
    bool inKey_ = false;
};

void appendQuoted(std::string& out, std::string_view text) {
    out += '"';
    for (char c : text) {
        auto u = static_cast<unsigned char>(c);
        switch (c) {
        case '\\': out += "\\\\"; break;
        case '"': out += "\\\""; break;
        case '\n': out += "\\n"; break;
        case '\r': out += "\\r"; break;
        case '\t': out += "\\t"; break;
        default:
            if (u < 0x20 || u == 0x7F) {
                char buf[8];
                std::snprintf(buf, sizeof buf, "\\x%02X", u);
                out += buf;
            } else {
                out += c;
            }
        }
    }
    out += '"';
}

void appendKey(std::string& out, const Registry::Key& key, const std::string& path) {
    out += '[';
    out += path;
    out += "]\n";
    for (const auto& v : key.values) {
        if (v.name.empty())
            out += '@';
        else
            appendQuoted(out, v.name);
        out += '=';
        appendQuoted(out, v.data);
        out += '\n';
    }
    out += '\n';
    for (const auto& sub : key.subkeys) appendKey(out, sub, path + "\\" + sub.name);
}

}  // namespace

Registry parseRegistryText(std::string_view text, std::string_view source) { return Parser(text, source).run(); }

std::string formatRegistryText(const Registry& registry) {
    std::string out(kRegistryHeader);
    out += "\n\n";
    const auto& root = registry.root();
    if (!root.values.empty()) {
        Registry::Key valuesOnly{root.name, root.values, {}};
        appendKey(out, valuesOnly, std::string(kRootName));
    }
    for (const auto& sub : root.subkeys) appendKey(out, sub, std::string(kRootName) + "\\" + sub.name);
    return out;
}

}  // namespace oriel::registry
