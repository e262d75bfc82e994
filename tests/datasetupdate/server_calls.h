// Calls of the dataset-update methods on a server object over a copy of the
// demo database, and change packets made the way a client makes them.
#pragma once

#include <string>
#include <vector>

#include "platform/automation/errorinfo.h"
#include "platform/packet/client_dataset.h"
#include "platform/packet/codec.h"
#include "support/test_database.h"
#include "tests/server/server_fixture.h"

namespace oriel::test {

inline std::string lastError() {
    auto info = GetErrorInfo();
    return info ? info->description : "";
}

inline Variant packetVariant(const packet::Packet& p) { return Variant(packet::toBytes(p)); }

class ServerTest : public ::testing::Test {
protected:
    TestDatabase db;
    ServerLibrary library{db.dataSource()};
    Ref<IPublicServer> server{library.create()};

    // A data packet of the statement, read through sGetData.
    packet::Packet read(const std::string& sql) {
        Variant data;
        Bstr text(sql);
        BSTR error = nullptr;
        EXPECT_EQ(server->sGetData(text.get(), &data, &error), S_OK);
        EXPECT_EQ(Bstr::attach(error).toUtf8(), "") << sql;
        return packet::fromBytes(data.toBytes());
    }
};

// Moves to the row whose integer fields have these values.
inline void locate(packet::ClientDataSet& cds, const char* field1, int value1, const char* field2, int value2) {
    for (cds.first(); !cds.eof(); cds.next())
        if (cds.fieldByName(field1).asInteger() == value1 && cds.fieldByName(field2).asInteger() == value2) return;
    throw std::runtime_error("no such row");
}

}  // namespace oriel::test
