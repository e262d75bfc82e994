#include "platform/automation/module.h"

#include <dlfcn.h>
#include <link.h>
#include <limits.h>
#include <stdlib.h>
#include <unistd.h>

#include "platform/automation/errors.h"

namespace oriel {

std::string ModulePath(const void* address) {
    Dl_info info{};
    link_map* map = nullptr;
    if (!dladdr1(address, &info, reinterpret_cast<void**>(&map), RTLD_DL_LINKMAP) || !map)
        throw Error("no loaded module contains the address");
    // The main program has an empty name in the link map; its file is
    // /proc/self/exe (dli_fname would be argv[0], possibly relative).
    std::string name = map->l_name ? map->l_name : "";
    if (name.empty()) {
        char buf[PATH_MAX];
        ssize_t n = readlink("/proc/self/exe", buf, sizeof buf - 1);
        if (n <= 0) throw Error("cannot read the path of the running program");
        return std::string(buf, static_cast<std::size_t>(n));
    }
    char resolved[PATH_MAX];
    if (realpath(name.c_str(), resolved)) return resolved;
    return name;
}

std::string ChangeFileExt(const std::string& path, const std::string& extension) {
    std::size_t slash = path.find_last_of('/');
    std::size_t dot = path.find_last_of('.');
    if (dot == std::string::npos || (slash != std::string::npos && dot < slash)) return path + extension;
    return path.substr(0, dot) + extension;
}

}  // namespace oriel
