#include <cmath>
#include <string>

#include "platform/automation/module.h"
#include "platform/profile/profile.h"
#include "platform/text/encoding.h"
#include "server/config/global.h"

namespace oriel {
namespace {

const char* const kSection = "Connect Setting";

// The value of a key, unscrambled; the default when the key is missing or
// empty. Scrambling works on the bytes of the ANSI (GBK) text, so the value
// goes back to GBK for it and comes out as UTF-8.
std::string readSetting(const std::string& path, const char* key, const char* fallback) {
    std::string stored = text::Utf8ToGbk(profile::ReadString(path, kSection, key, ""));
    if (stored.empty()) stored = ScrambleText(fallback);
    std::string plain = UnscrambleText(stored);
    try {
        return text::GbkToUtf8(plain);
    } catch (const text::EncodingError& e) {
        // A malformed value can cut a character in two; keep what is whole,
        // the connection attempt then reports the failure.
        return text::GbkToUtf8(plain.substr(0, e.offset()));
    }
}

}  // namespace

std::string ConnectionSettingsPath(const std::string& fileName) {
    std::string stem = fileName.size() > 4 ? fileName.substr(0, fileName.size() - 4) : std::string();
    if (stem == "Self") return ChangeFileExt(ModulePath(reinterpret_cast<const void*>(&ConnectionSettingsPath)), ".ini");
    return profile::ResolveProfilePath(ChangeFileExt(stem, ".ini"));
}

std::string BuildConnectionString(const std::string& fileName) {
    std::string path = ConnectionSettingsPath(fileName);
    std::string dataSource = readSetting(path, "DataSource", "oriel9i");
    std::string user = readSetting(path, "User", "oriel");
    std::string password = readSetting(path, "Password", "qx");
    return " Provider=MSDAORA.1; Password=" + password + "; User ID=" + user + "; Data Source=" + dataSource +
           "; Persist Security Info=True ";
}

double RoundDecimal(double x) {
    const double scale = std::pow(10.0, 1);
    // nearbyint rounds ties to even; adding 0.0 turns -0 into 0, as the
    // integer the platform rounds to would.
    return std::nearbyint(x * scale + 0.00001) / scale + 0.0;
}

}  // namespace oriel
