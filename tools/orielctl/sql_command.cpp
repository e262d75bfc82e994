// orielctl sql "STATEMENT": one statement through the database session, the
// way the server runs it (Oracle dialect, '' as NULL, upper-case names).
#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "platform/db/connection.h"
#include "platform/db/query.h"
#include "server/config/global.h"
#include "tools/orielctl/command.h"
#ifdef HAVE_ORIEL_PACKET
#include "tools/orielctl/packet_output.h"
#endif

namespace oriel::ctl {
namespace {

bool returnsRows(const std::string& statement) {
    std::size_t i = 0;
    while (i < statement.size() && (std::isspace(static_cast<unsigned char>(statement[i])) || statement[i] == '('))
        ++i;
    std::string word;
    while (i < statement.size() && std::isalpha(static_cast<unsigned char>(statement[i])))
        word += static_cast<char>(std::toupper(static_cast<unsigned char>(statement[i++])));
    return word == "SELECT" || word == "WITH" || word == "VALUES" || word == "SHOW" || word == "TABLE";
}

}  // namespace

// The connection string of this program's "Self.ini" (defaults: the demo
// service oriel9i), or ORIEL_CONNECTION when set.
std::string toolConnectionString() {
    if (const char* text = std::getenv("ORIEL_CONNECTION"); text && *text) return text;
    return BuildConnectionString("Self.ini");
}

int sql(const Args& args) {
    bool packet = !args.empty() && args[0] == "--packet";
    if (args.size() != (packet ? 2u : 1u)) throw UsageError{"sql takes one STATEMENT"};
    const std::string& statement = args.back();

    db::Connection adoc(toolConnectionString());
    adoc.open();
    db::Query query(adoc, "qryTmp");
    query.staticCursor = true;
    query.setSql(statement);
    if (!returnsRows(statement) && !packet) {
        std::printf("%lld\n", static_cast<long long>(query.execSql()));
        return 0;
    }
    query.open();
    if (packet) {
#ifdef HAVE_ORIEL_PACKET
        printPacket(query);
        return 0;
#else
        throw UsageError{"this build has no data packets"};
#endif
    }
    for (int c = 0; c < query.fieldCount(); ++c) std::printf("%s%s", c ? "\t" : "", query.field(c).name().c_str());
    std::printf("\n");
    for (query.first(); !query.eof(); query.next()) {
        for (int c = 0; c < query.fieldCount(); ++c)
            std::printf("%s%s", c ? "\t" : "", query.field(c).asString().c_str());
        std::printf("\n");
    }
    return 0;
}

}  // namespace oriel::ctl
