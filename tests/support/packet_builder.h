// Data packets and small whole files for tests of the data phase, built on
// top of asf_builder: a packet from its flags and fields, payloads with any
// length type, replicated data, compressed payloads, padding; and a minimal
// file (Header Object with File Properties and optional Extended Stream
// Properties, the Data Object head, the packets, and what follows).
#pragma once

#include "asf_builder.h"
#include "harness.h"

#include <cstdint>
#include <vector>

namespace asf_test
{

// Width in bytes of a 2-bit length type: absent, 1, 2 or 4 bytes.
unsigned width_of(unsigned length_type);

// One payload as it is written into a packet.
struct PayloadSpec {
    uint8_t stream = 1; // bits 0-6 of the stream number byte
    bool key = false;   // bit 7
    uint32_t media_object = 0;
    uint32_t offset = 0; // Offset Into Media Object (a compressed payload's time)
    // Replicated Data Length as written; -1 writes replicated.size().
    int64_t replicated_data_length = -1;
    Bytes replicated; // the bytes after the Replicated Data Length field
    // Payload Length as written in a multiple-payload packet; -1 writes data.size().
    int64_t payload_length = -1;
    Bytes data; // the payload data (for a compressed payload: its sub-payloads)
};

// Replicated data of 8 bytes or more: Media Object Size, Presentation Time,
// then the given bytes (extension data and anything after it).
Bytes replicated_data(uint32_t media_object_size, uint32_t presentation_time,
                      const Bytes &rest = {});

// A plain payload whose replicated data carries the media object size and
// presentation time.
PayloadSpec plain_payload(uint8_t stream, uint32_t media_object, uint32_t offset, uint32_t pts,
                          const Bytes &data, bool key = false);

// Gives the payload other data; a Media Object Size in its replicated data
// that the new data would run past grows to hold it, as a writer of the
// format makes it.
void set_data(PayloadSpec &s, const Bytes &data);

// A compressed payload: Replicated Data Length 1, the Presentation Time Delta
// as its one byte, the first sub-payload's time in the offset field, and
// each sub-payload written as its length byte and its data.
PayloadSpec compressed_payload(uint8_t stream, uint32_t media_object, uint32_t pts, uint8_t delta,
                               const std::vector<Bytes> &sub_payloads);

// A data packet. Length types are the 2-bit codes (0 absent, 1, 2, 3 = 4 bytes).
struct PacketSpec {
    // First byte: 0x82 with two bytes of error correction data by default.
    // Without error correction the packet starts with the Length Type Flags.
    bool error_correction = true;
    uint8_t error_correction_flags = 0x82;
    Bytes error_correction_data = {0, 0};

    unsigned packet_length_type = 0;
    int64_t packet_length = -1; // value written; -1: the packet's size
    unsigned sequence_type = 0;
    uint32_t sequence = 0;
    unsigned padding_length_type = 0;
    int64_t padding_length = -1; // value written; -1: the padding appended

    unsigned replicated_data_length_type = 1;
    unsigned offset_type = 3;
    unsigned media_object_number_type = 1;
    // Bits 6-7 of the Property Flags: 01, the one byte of every Stream Number,
    // in every packet the format has.
    unsigned stream_number_length_type = 1;

    uint32_t send_time = 0;
    uint16_t duration = 0;

    bool multiple = false;
    unsigned payload_length_type = 2;
    int64_t payload_count = -1; // as written in the Payload Flags; -1: payloads.size()

    std::vector<PayloadSpec> payloads;

    // Size of the packet: zero bytes are appended up to it as padding (0:
    // none). The automatic Packet Length and Padding Length follow it.
    size_t size = 0;
    Bytes trailer; // written after the payloads, before the padding
};

uint8_t length_type_flags(const PacketSpec &p);
uint8_t property_flags(const PacketSpec &p);

// The packet's bytes.
Bytes packet(const PacketSpec &p);

// The packet's size without the padding appended (PacketSpec::size).
size_t content_size(PacketSpec p);

// Position of the first byte of each payload's data within packet(p) (for
// a compressed payload: of its first sub-payload's length byte).
std::vector<size_t> payload_data_offsets(const PacketSpec &p);

struct FileSpec {
    uint32_t packet_size = 0;     // Minimum and Maximum Data Packet Size
    int64_t min_packet_size = -1; // overrides (-1: packet_size)
    int64_t max_packet_size = -1;
    bool broadcast = false;
    // Stream Properties Objects, after the File Properties Object (none:
    // the header declares no stream, and every stream counts as declared).
    std::vector<Bytes> streams;
    // Extended Stream Properties Objects, put into a Header Extension Object.
    std::vector<Bytes> extended_streams;
    std::vector<Bytes> packets;
    int64_t total_data_packets = -1; // -1: packets.size()
    int64_t data_object_size = -1;   // -1: 50 + the packets' bytes
    Bytes after;                     // bytes after the Data Object
};

// Header Object, Data Object head, packets, then FileSpec::after.
Bytes minimal_file(const FileSpec &f);
// minimal_file(f) with the packets appended to f.packets; a file that gives
// no packet size (neither packet_size nor min_packet_size) gets packet_size.
Bytes file_of(const std::vector<PacketSpec> &packets, uint32_t packet_size, FileSpec f = {});
// The Header Object of minimal_file(f) alone.
Bytes minimal_header(const FileSpec &f);

// A Simple Index Object with the given (Packet Number, Packet Count) entries.
Bytes simple_index_object(const std::vector<std::pair<uint32_t, uint16_t>> &entries,
                          uint64_t time_interval = 10000000);

// n distinct-looking bytes starting at seed, for payload data.
Bytes media_bytes(size_t n, uint8_t seed);

// The merged event lines the Harness writes for a whole payload (or
// sub-payload) and a whole payload extension.
std::string payload_line(uint8_t stream, uint8_t key, uint32_t media_object, uint8_t present,
                         uint32_t pts, uint8_t pts_valid, uint32_t offset, const Bytes &data);

// A packet of the given size with one plain payload of 16 bytes of stream 1
// (media object seed, presentation time 1000 + seed), padded with a one-byte
// Padding Length field; and the payload line it gives.
PacketSpec plain_packet(uint8_t seed, uint32_t size);
std::string plain_line(uint8_t seed);
std::string extension_line(uint8_t stream, uint32_t media_object, uint8_t present,
                           uint16_t system_bit, const Bytes &data);

// What one pass over a file delivered.
struct DemuxRun {
    std::vector<std::string> events; // pieces merged
    std::vector<std::string> pieces; // one line per callback
    std::vector<Harness::Payload> payloads;
    std::vector<Report> reports;          // the faults, as the diagnostic callback had them
    std::vector<std::string> diagnostics; // their lines, as standard error would have had them
    std::vector<int32_t> results;         // of each asf_demux call
    int pointer_errors = 0;
    int sequence_errors = 0;
    asf_demux_state_t state{}; // the record after the last call
};

struct RunOptions {
    uint32_t slots = ALL_SLOTS;
    bool streaming = false;
};

// Feeds the file cut at the given offsets (the pieces are separate
// allocations, see Harness::feed_cuts).
DemuxRun run_cuts(const Bytes &file, const std::vector<size_t> &cuts, const RunOptions &o = {});
// The Header Object in one buffer, then the rest in one buffer.
DemuxRun run_file(const Bytes &file, const RunOptions &o = {});
// The Header Object in one buffer, then the rest in buffers of chunk bytes.
DemuxRun run_chunks(const Bytes &file, size_t chunk, const RunOptions &o = {});

// The run's payload events, pieces merged.
std::vector<std::string> payload_events(const DemuxRun &r);
// A run without faults and with every callback pointer and piece
// sequence in order.
void expect_clean(const DemuxRun &r);

} // namespace asf_test
