// libFuzzer target: the connection string of the configuration and its Data
// Source. The four values the server reads, written back quoted into a fresh
// connection string, read back the same; the Data Source splits into parts
// taken from its own text.
#include "platform/db/connection_string.h"

#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

using namespace oriel::db;

namespace {

void contained(const std::string& part, std::string_view whole) {
    if (!part.empty() && whole.find(part) == std::string_view::npos) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    const ConnectionString cs(text);
    const char* keys[] = {"Provider", "User ID", "Password", "Data Source"};
    std::string again;
    bool quotable = true;
    for (const char* key : keys) {
        std::string value = cs.getOr(key, "");
        contained(value, text);
        char quote = value.find('"') == std::string::npos ? '"' : '\'';
        if (value.find(quote) != std::string::npos) quotable = false;
        again += std::string(key) + "=" + quote + value + quote + ";";
    }
    if (quotable) {
        const ConnectionString back(again);
        for (const char* key : keys)
            if (back.getOr(key, "") != cs.getOr(key, "")) std::abort();
    }
    (void)isSupportedProvider(cs.provider());
    const std::string source = cs.dataSource();
    const DataSource ds = parseDataSource(text);
    contained(ds.service, text);
    contained(ds.host, text);
    contained(ds.port, text);
    contained(ds.database, text);
    (void)parseDataSource(source);
    return 0;
}
