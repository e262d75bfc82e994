#include "platform/profile/ini_document.h"

#include "platform/profile/profile.h"
#include "platform/text/ascii.h"
#include "platform/text/encoding.h"

namespace oriel::profile::detail {
namespace {

constexpr std::size_t npos = std::string::npos;

std::string trim(std::string_view s) { return std::string(text::TrimBlanks(s)); }

// Content of a line without its line end.
std::string content(const std::string& raw) {
    std::size_t n = raw.size();
    if (n && raw[n - 1] == '\n') --n;
    if (n && raw[n - 1] == '\r') --n;
    return raw.substr(0, n);
}

void classify(IniLine& line, const std::string& utf8) {
    std::string s = trim(utf8);
    if (!s.empty() && s[0] == '[') {
        std::size_t close = s.find(']');
        line.kind = IniLine::Kind::Section;
        line.name = trim(s.substr(1, close == npos ? npos : close - 1));
    } else if (!s.empty() && s[0] == ';') {
        line.kind = IniLine::Kind::Other;
    } else if (std::size_t eq = s.find('='); eq != npos) {
        line.kind = IniLine::Kind::Key;
        line.name = trim(s.substr(0, eq));
        line.value = trim(s.substr(eq + 1));
        // One pair of matching quotes around the value is not part of it.
        const std::string& v = line.value;
        if (v.size() >= 2 && (v[0] == '"' || v[0] == '\'') && v.back() == v[0])
            line.value = v.substr(1, v.size() - 2);
    }
}

std::string encode(const std::string& utf8) {
    try {
        return text::Utf8ToGbk(utf8);
    } catch (const text::EncodingError& e) {
        throw ProfileError("cannot store \"" + utf8 + "\" in a profile: " + e.what());
    }
}

}  // namespace

IniDocument IniDocument::parse(const std::string& bytes, const std::string& path) {
    IniDocument doc;
    std::size_t firstBreak = bytes.find('\n');
    if (firstBreak != npos) doc.lineEnd_ = firstBreak > 0 && bytes[firstBreak - 1] == '\r' ? "\r\n" : "\n";
    std::size_t start = 0;
    std::size_t lineNumber = 0;
    while (start < bytes.size()) {
        // "\n" never occurs inside a GBK character (trail bytes are >= 0x40).
        std::size_t end = bytes.find('\n', start);
        end = end == npos ? bytes.size() : end + 1;
        IniLine line;
        line.raw = bytes.substr(start, end - start);
        ++lineNumber;
        std::string utf8;
        try {
            utf8 = text::GbkToUtf8(content(line.raw));
        } catch (const text::EncodingError& e) {
            throw ProfileError("profile " + path + " is not valid GBK text: line " + std::to_string(lineNumber) +
                               ", byte " + std::to_string(start + e.offset()));
        }
        if (lineNumber == 1 && utf8.compare(0, 3, "\xEF\xBB\xBF") == 0) utf8.erase(0, 3);
        classify(line, utf8);
        doc.lines_.push_back(std::move(line));
        start = end;
    }
    return doc;
}

std::string IniDocument::bytes() const {
    std::string out;
    for (const IniLine& line : lines_) out += line.raw;
    return out;
}

std::size_t IniDocument::findSection(const std::string& section) const {
    std::string_view wanted = text::TrimBlanks(section);
    for (std::size_t i = 0; i < lines_.size(); ++i)
        if (lines_[i].kind == IniLine::Kind::Section && text::EqualsIgnoringAsciiCase(lines_[i].name, wanted))
            return i;
    return npos;
}

std::size_t IniDocument::sectionEnd(std::size_t header) const {
    std::size_t i = header + 1;
    while (i < lines_.size() && lines_[i].kind != IniLine::Kind::Section) ++i;
    return i;
}

std::size_t IniDocument::findKey(std::size_t header, const std::string& key) const {
    std::string_view wanted = text::TrimBlanks(key);
    for (std::size_t i = header + 1, end = sectionEnd(header); i < end; ++i)
        if (lines_[i].kind == IniLine::Kind::Key && text::EqualsIgnoringAsciiCase(lines_[i].name, wanted)) return i;
    return npos;
}

IniLine IniDocument::makeLine(const std::string& utf8Content) const {
    IniLine line;
    line.raw = encode(utf8Content) + lineEnd_;
    classify(line, utf8Content);
    return line;
}

void IniDocument::ensureLastLineEnded() {
    if (lines_.empty()) return;
    std::string& raw = lines_.back().raw;
    // A last line ending in a lone CR gets only the LF: CR CR LF would leave
    // a CR in that line's value.
    if (raw.back() == '\r') raw += '\n';
    else if (raw.back() != '\n') raw += lineEnd_;
}

void IniDocument::set(const std::string& section, const std::string& key, const std::string& value) {
    std::size_t header = findSection(section);
    if (header == npos) {
        ensureLastLineEnded();
        lines_.push_back(makeLine("[" + section + "]"));
        lines_.push_back(makeLine(key + "=" + value));
        return;
    }
    std::size_t at = findKey(header, key);
    if (at != npos) {
        // Keep the key as the file spells it and the line end it had.
        const std::string& raw = lines_[at].raw;
        std::string end = raw.substr(content(raw).size());
        IniLine line = makeLine(lines_[at].name + "=" + value);
        line.raw = line.raw.substr(0, line.raw.size() - lineEnd_.size()) + end;
        lines_[at] = std::move(line);
        return;
    }
    // After the section's last key, so comments and blank lines that close
    // the section stay where they are.
    std::size_t insertAt = header + 1;
    for (std::size_t i = header + 1, end = sectionEnd(header); i < end; ++i)
        if (lines_[i].kind == IniLine::Kind::Key) insertAt = i + 1;
    if (insertAt == lines_.size()) ensureLastLineEnded();
    lines_.insert(lines_.begin() + static_cast<std::ptrdiff_t>(insertAt), makeLine(key + "=" + value));
}

bool IniDocument::removeKey(const std::string& section, const std::string& key) {
    std::size_t header = findSection(section);
    if (header == npos) return false;
    std::size_t at = findKey(header, key);
    if (at == npos) return false;
    lines_.erase(lines_.begin() + static_cast<std::ptrdiff_t>(at));
    return true;
}

bool IniDocument::removeSection(const std::string& section) {
    std::size_t header = findSection(section);
    if (header == npos) return false;
    lines_.erase(lines_.begin() + static_cast<std::ptrdiff_t>(header),
                 lines_.begin() + static_cast<std::ptrdiff_t>(sectionEnd(header)));
    return true;
}

}  // namespace oriel::profile::detail
