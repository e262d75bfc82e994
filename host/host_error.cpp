#include "host/host_error.h"

#include <cstdio>

namespace oriel::host {

std::string hresultText(HRESULT code) {
    char buf[16];
    std::snprintf(buf, sizeof buf, "0x%08X", static_cast<unsigned>(code));
    return buf;
}

}  // namespace oriel::host
