#include "platform/db/connection_string.h"

#include <algorithm>
#include <cctype>

namespace oriel::db {
namespace {

std::string lower(std::string_view s) {
    std::string out(s);
    for (auto& c : out) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return out;
}

std::string_view trim(std::string_view s) {
    while (!s.empty() && std::isspace(static_cast<unsigned char>(s.front()))) s.remove_prefix(1);
    while (!s.empty() && std::isspace(static_cast<unsigned char>(s.back()))) s.remove_suffix(1);
    return s;
}

}  // namespace

ConnectionString::ConnectionString(std::string_view text) {
    std::size_t i = 0;
    while (i < text.size()) {
        std::size_t eq = text.find('=', i);
        std::size_t semi = text.find(';', i);
        if (eq == std::string_view::npos || (semi != std::string_view::npos && semi < eq)) {
            // An item without "=" carries nothing.
            if (semi == std::string_view::npos) break;
            i = semi + 1;
            continue;
        }
        std::string key = lower(trim(text.substr(i, eq - i)));
        std::size_t v = eq + 1;
        while (v < text.size() && std::isspace(static_cast<unsigned char>(text[v]))) ++v;
        std::string value;
        if (v < text.size() && (text[v] == '"' || text[v] == '\'')) {
            char quote = text[v];
            std::size_t close = text.find(quote, v + 1);
            if (close == std::string_view::npos) close = text.size();
            value = std::string(text.substr(v + 1, close - v - 1));
            semi = text.find(';', close);
        } else {
            semi = text.find(';', v);
            value = std::string(trim(text.substr(v, semi == std::string_view::npos ? text.npos : semi - v)));
        }
        if (!key.empty()) items_[key] = value;
        if (semi == std::string_view::npos) break;
        i = semi + 1;
    }
}

std::optional<std::string> ConnectionString::get(std::string_view key) const {
    auto it = items_.find(lower(trim(key)));
    if (it == items_.end()) return std::nullopt;
    return it->second;
}

std::string ConnectionString::getOr(std::string_view key, std::string fallback) const {
    auto v = get(key);
    return v ? *v : std::move(fallback);
}

DataSource parseDataSource(std::string_view text) {
    DataSource ds;
    text = trim(text);
    std::size_t slash = text.find('/');
    if (slash == std::string_view::npos) {
        ds.service = std::string(text);
        return ds;
    }
    std::string_view hostPort = text.substr(0, slash);
    ds.database = std::string(text.substr(slash + 1));
    std::size_t colon = hostPort.rfind(':');
    if (colon != std::string_view::npos && hostPort.find(']') == std::string_view::npos) {
        ds.host = std::string(hostPort.substr(0, colon));
        ds.port = std::string(hostPort.substr(colon + 1));
    } else if (colon != std::string_view::npos && hostPort.rfind(']') < colon) {
        ds.host = std::string(hostPort.substr(1, hostPort.rfind(']') - 1));  // [::1]:5432
        ds.port = std::string(hostPort.substr(colon + 1));
    } else {
        ds.host = std::string(hostPort);
        if (ds.host.size() > 2 && ds.host.front() == '[' && ds.host.back() == ']') ds.host = ds.host.substr(1, ds.host.size() - 2);
    }
    return ds;
}

bool isSupportedProvider(std::string_view provider) {
    std::string p = lower(trim(provider));
    return p.empty() || p.rfind("msdaora", 0) == 0 || p.rfind("oraoledb", 0) == 0;
}

}  // namespace oriel::db
