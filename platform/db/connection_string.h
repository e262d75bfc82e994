// The ADO connection string of the configuration, read as the Oracle
// provider reads it:
//   " Provider=MSDAORA.1; Password=qx; User ID=oriel; Data Source=oriel9i; Persist Security Info=True "
// Items are separated by ";"; keys are compared without regard to case and
// blanks around keys and values are dropped; a value may be quoted with "..."
// or '...' to hold ";" or blanks. Values are otherwise taken as written.
#pragma once

#include <map>
#include <optional>
#include <string>
#include <string_view>

namespace oriel::db {

class ConnectionString {
public:
    ConnectionString() = default;
    explicit ConnectionString(std::string_view text);

    // Value of a key ("user id", "USER ID" alike); nullopt when absent.
    std::optional<std::string> get(std::string_view key) const;
    std::string getOr(std::string_view key, std::string fallback) const;

    std::string provider() const { return getOr("Provider", ""); }
    std::string userId() const { return getOr("User ID", ""); }
    std::string password() const { return getOr("Password", ""); }
    std::string dataSource() const { return getOr("Data Source", ""); }

private:
    std::map<std::string, std::string> items_;  // key folded to lower case
};

// Where Data Source points: "host[:port]/dbname" gives host, port and
// database; anything else is a service name of pg_service.conf (found
// through PGSERVICEFILE, as libpq looks it up).
struct DataSource {
    std::string service;
    std::string host;
    std::string port;
    std::string database;
};
DataSource parseDataSource(std::string_view dataSource);

// True for the Oracle providers this backend stands in for (MSDAORA, OraOLEDB)
// and for an empty provider.
bool isSupportedProvider(std::string_view provider);

}  // namespace oriel::db
