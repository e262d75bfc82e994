// Internal: an ini file as lines that keep their exact bytes, with the parsed
// meaning of each line beside them.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

namespace oriel::profile::detail {

struct IniLine {
    enum class Kind { Section, Key, Other };
    std::string raw;  // bytes as in the file, line end included
    Kind kind = Kind::Other;
    std::string name;   // section or key, UTF-8, trimmed
    std::string value;  // UTF-8, trimmed, quotes removed
};

class IniDocument {
public:
    // Parses GBK bytes; ProfileError naming `path` when they are not GBK.
    static IniDocument parse(const std::string& bytes, const std::string& path);

    std::string bytes() const;
    const std::vector<IniLine>& lines() const { return lines_; }

    // Index of the first section header named `section`; npos when none.
    std::size_t findSection(const std::string& section) const;
    // One past the last line of the section that starts at `header`.
    std::size_t sectionEnd(std::size_t header) const;
    // Index of the first key line named `key` in the section; npos when none.
    std::size_t findKey(std::size_t header, const std::string& key) const;

    // Writes key=value into the section, adding what is missing.
    void set(const std::string& section, const std::string& key, const std::string& value);
    // False when there was nothing to remove.
    bool removeKey(const std::string& section, const std::string& key);
    bool removeSection(const std::string& section);

private:
    IniLine makeLine(const std::string& utf8Content) const;
    void ensureLastLineEnded();

    std::vector<IniLine> lines_;
    std::string lineEnd_ = "\r\n";
};

}  // namespace oriel::profile::detail
