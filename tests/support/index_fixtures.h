// Small files for the index phase and for repositioning: a Simple Index
// Object built entry by entry, a header and Data Object with packets of one
// fixed size, and the event lines the harness records for the index phase.
#pragma once

#include "harness.h"

#include <cstdint>
#include <string>
#include <vector>

namespace asf_test
{

struct IndexEntry {
    uint32_t packet_number;
    uint16_t packet_count;
};

// A Simple Index Object. Index Entries Count and Object Size follow from the
// entries unless given.
Bytes simple_index_object(uint64_t time_interval, uint32_t maximum_packet_count,
                          const std::vector<IndexEntry> &entries, int64_t entries_count = -1,
                          int64_t object_size = -1);

// A file's start: a Header Object holding a File Properties Object (and, for
// header_size > 0, a Padding Object that makes the Header Object exactly that
// big), then the Data Object's 50-byte head.
struct SmallFile {
    uint32_t packet_size = 64;
    uint64_t packets = 0;          // Total Data Packets
    uint64_t file_size = 0;        // File Properties' File Size
    uint64_t header_size = 0;      // 0: as small as it gets
    uint64_t data_object_size = 0; // 0: 50 + packets * packet_size
};
Bytes small_file_start(const SmallFile &f);

// One data packet of the given size with a single payload: stream 1, key
// frame, media object number mon, offset 0, presentation time pts; its data
// is packet_size - 26 bytes, all of them fill.
Bytes single_payload_packet(uint32_t packet_size, uint8_t mon, uint32_t pts, uint8_t fill);

// The harness's event lines for one index entry and for one object body.
std::string index_event(unsigned pass, uint32_t entry, uint32_t count, uint64_t interval,
                        uint32_t packet, uint16_t packets);
std::string unknown_body_event(const std::string &guid_text, const Bytes &body);

} // namespace asf_test
