#include <string>

#include "server/config/global.h"

namespace oriel {
namespace {

// Substitution A; the first matching range decides, other bytes pass.
char substituteA(char c) {
    if (c >= 'k' && c <= 't') return static_cast<char>(c - 59);
    if (c >= 'u' && c <= 'z') return static_cast<char>(c - 52);
    if (c >= '0' && c <= '9') return static_cast<char>(c + 23);
    if (c >= 'A' && c <= 'J') return static_cast<char>(c + 16);
    if (c >= 'K' && c <= 'Z') return static_cast<char>(c + 22);
    if (c >= 'a' && c <= 'j') return static_cast<char>(c + 16);
    return c;
}

// Substitution B, the inverse of A.
char substituteB(char c) {
    if (c >= '0' && c <= '9') return static_cast<char>(c + 59);
    if (c >= 'A' && c <= 'F') return static_cast<char>(c + 52);
    if (c >= 'G' && c <= 'P') return static_cast<char>(c - 23);
    if (c >= 'Q' && c <= 'Z') return static_cast<char>(c - 16);
    if (c >= 'a' && c <= 'p') return static_cast<char>(c - 22);
    if (c >= 'q' && c <= 'z') return static_cast<char>(c - 16);
    return c;
}

// A decimal number made of digits only; false for anything else, empty
// text included.
bool readDecimal(const std::string& text, std::size_t& value) {
    if (text.empty() || text.size() > 18) return false;
    value = 0;
    for (char c : text) {
        if (c < '0' || c > '9') return false;
        value = value * 10 + static_cast<std::size_t>(c - '0');
    }
    return true;
}

}  // namespace

// Layout: m (digits of n), n in decimal, a decoy copy substituted twice, the
// payload copy substituted once.
std::string ScrambleText(const std::string& plain) {
    if (plain.empty()) return {};
    std::string length = std::to_string(plain.size());
    std::string t = std::to_string(length.size()) + length + plain + plain;
    std::size_t decoy = 1 + length.size();
    for (std::size_t i = decoy; i < decoy + plain.size(); ++i) t[i] = substituteA(t[i]);
    for (char& c : t) c = substituteA(c);
    return t;
}

std::string UnscrambleText(const std::string& scrambled) {
    if (scrambled.empty()) return {};
    std::string t = scrambled;
    for (char& c : t) c = substituteB(c);
    std::size_t m = 0;
    std::size_t n = 0;
    if (!readDecimal(t.substr(0, 1), m) || !readDecimal(t.substr(1, m), n)) return {};
    // The payload starts at (1-based) position n+m+2.
    std::size_t payload = n + m + 1;
    if (payload >= t.size()) return {};
    return t.substr(payload, n);
}

}  // namespace oriel
