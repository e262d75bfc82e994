// The data packet the provider makes of an open query, on stdout.
#pragma once

namespace oriel::db {
class Query;
}

namespace oriel::ctl {

void printPacket(db::Query& query);

}  // namespace oriel::ctl
