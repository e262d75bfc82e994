// libFuzzer target: any bytes given to the packet reader either come back as
// a packet or as a PacketError; a packet read once re-encodes to a fixpoint
// and loads into a client dataset.
#include "platform/packet/client_dataset.h"
#include "platform/packet/codec.h"

#include <cstdint>
#include <cstdlib>
#include <string_view>

using namespace oriel::packet;

namespace {

void walk(ClientDataSet& ds, int depth) {
    for (ds.first(); !ds.eof(); ds.next()) {
        for (std::size_t i = 0; i < ds.fieldCount(); ++i) {
            DataField& f = ds.field(i);
            if (f.definition().isNested()) {
                if (depth < 4) walk(f.nestedDataSet(), depth + 1);
                continue;
            }
            (void)f.value();
            (void)f.oldValue();
            (void)f.isChanged();
        }
        (void)ds.updateStatus();
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    Packet packet;
    try {
        packet = decodeXml(std::string_view(reinterpret_cast<const char*>(data), size));
    } catch (const PacketError&) {
        return 0;
    }
    // What was read must write, and read back to the same text.
    const std::string once = encodeXml(packet);
    const std::string twice = encodeXml(decodeXml(once));
    if (once != twice) std::abort();

    ClientDataSet cds("cdsFuzz");
    cds.load(std::move(packet));
    walk(cds, 0);
    if (!cds.isChangePacket()) (void)cds.delta();
    return 0;
}
