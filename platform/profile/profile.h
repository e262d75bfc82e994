// Ini files with the semantics of the Windows profile functions: sections
// and keys compared without regard to ASCII case, blanks around names and
// values ignored (and one pair of matching quotes around a value), lines
// starting with ";" are comments, other lines without "=" are ignored; the
// first matching section and key win. A missing file, section or key reads
// as the default. Files are stored in GBK; this API speaks UTF-8.
//
// A file name without a directory lies in SystemDirectory(), as Windows looks
// for it in the Windows directory.
//
// Writes change only the line concerned and keep every other byte; they
// replace the file atomically (temporary file and rename) while holding an
// exclusive flock on "<file>.lock", so writers in several processes lose
// nothing. New files use CRLF line ends; existing files keep theirs.
#pragma once

#include <stdexcept>
#include <string>
#include <vector>

namespace oriel::profile {

// The file exists but cannot be read, decoded or written, or a name or value
// cannot be stored (line breaks, "]" in a section, "=" in a key).
class ProfileError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// $ORIEL_WINDIR when set, else $HOME/.local/share/oriel/windir.
std::string SystemDirectory();
// Where `file` is read and written.
std::string ResolveProfilePath(const std::string& file);

std::string ReadString(const std::string& file, const std::string& section, const std::string& key,
                       const std::string& fallback = "");
// Creates the file (not its directory) and the section when needed.
void WriteString(const std::string& file, const std::string& section, const std::string& key,
                 const std::string& value);
// Key names of the section, in file order, as written in the file.
std::vector<std::string> ReadSection(const std::string& file, const std::string& section);
// Section names, in file order.
std::vector<std::string> ReadSections(const std::string& file);
// Missing file, section or key: nothing happens.
void DeleteKey(const std::string& file, const std::string& section, const std::string& key);
// Removes the section header and all its lines up to the next section.
void EraseSection(const std::string& file, const std::string& section);

}  // namespace oriel::profile
