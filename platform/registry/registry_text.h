// The text form of the registry file, in the manner of a .reg export, UTF-8:
//
//   Oriel Registry Version 1
//
//   [HKEY_CLASSES_ROOT\CLSID\{EB219982-546D-496C-B142-AAFA9B919E58}]
//   @="PublicServer Object"
//   "ThreadingModel"="Apartment"
//
// Every key has its own bracketed line (empty keys included, so they survive
// a round trip); its values follow, `@` naming the default value. Values are
// strings only. Inside quotes, \\ \" \n \r \t and \xHH (other control
// characters) are escapes. Blank lines and lines starting with ';' are
// ignored; a key written twice is one key; a value written twice keeps the
// last data.
#pragma once

#include <string>
#include <string_view>

#include "platform/registry/registry.h"

namespace oriel::registry {

inline constexpr std::string_view kRegistryHeader = "Oriel Registry Version 1";
inline constexpr std::string_view kRootName = "HKEY_CLASSES_ROOT";

// Empty text (or blanks only) is an empty registry. Throws
// RegistryFormatError "<source>:<line>: <what is wrong>".
Registry parseRegistryText(std::string_view text, std::string_view source);
std::string formatRegistryText(const Registry& registry);

}  // namespace oriel::registry
