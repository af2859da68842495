// An independent reading of a file's data packets, straight from the
// published layout of the Data Object, its packets and their payloads,
// without the library: for every payload (and every sub-payload of a
// compressed payload), the packet it lies in, where that packet and the
// payload begin, where its replicated data and its data lie, and its Media
// Object Size. The tests hold what the library says of a payload against
// it. Only well-formed files are walked; anything else throws.
#pragma once

#include "asf_builder.h"

#include <cstdint>
#include <vector>

namespace asf_test
{

struct WalkedPayload {
    uint32_t packet;            // from 0
    uint64_t packet_offset;     // file offset of the packet's first byte
    uint64_t payload_offset;    // of the payload's Stream Number byte
    uint8_t stream;             // bits 0-6 of that byte
    uint32_t media_object;      // Media Object Number (a sub-payload's own)
    uint32_t media_object_size; // from the replicated data; a sub-payload's length; else 0
    uint64_t replicated_offset; // the replicated data (a compressed payload's delta byte)
    uint64_t replicated_size;
    uint64_t data_offset; // the payload's data (a sub-payload's, after its length byte)
    uint64_t data_size;
    bool sub_payload;
};

// The payloads of every packet of the Data Object, in file order.
std::vector<WalkedPayload> walk_packets(const Bytes &file);

} // namespace asf_test
