#include "tools/orielctl/packet_output.h"

#include <cstdio>

#include "platform/db/query.h"
#include "platform/packet/codec.h"
#include "platform/packet/provider.h"

namespace oriel::ctl {

void printPacket(db::Query& query) {
    packet::Provider provider("dspTmp");
    provider.setDataSet(&query);
    std::string xml = packet::encodeXml(provider.getRecords(-1));
    std::fwrite(xml.data(), 1, xml.size(), stdout);
    std::printf("\n");
}

}  // namespace oriel::ctl
