// Faults as data: every format check that asf_demux() or
// asf_demux_construct_index() can reach, as the diagnostic callback
// receives it. One row per check (two where the check's line names one of
// two conditions), each a small built file damaged at one place, with what
// the callback must receive: the check, the unit and condition of its line,
// the file offset of the byte at which it fails (from the file's layout),
// the packet, what follows, and where the position accessor says the
// library stands (the packet of the fault). Each row is fed the Header
// Object in one buffer and the rest in one, the Header Object and then the
// rest a byte at a time, and the whole file in one buffer, to the library
// and to its reference build; index rows also through
// asf_demux_construct_index(), the index read first as a player does. Every
// way gives the same single report, and nothing on standard error. Without
// a callback the same row writes the line that report describes.
//
// This is the one place that reads standard error: everywhere else the
// tests read the reports.
//
// Not in the table, because no input reaches them:
//   - the checks the public header marks internal (READ_POSITION,
//     READ_PAST_FIELD, CHILD_GUID_WHOLE, CHILD_SIZE_WHOLE, SUB_PAYLOADS_END,
//     SUB_PAYLOADS_END_AT_PADDING, SINGLE_PAYLOAD_END): they guard the
//     record against the library's own readers and dispatch, which parsing
//     always calls with the bytes they need;
//   - EXTENDED_CONTENT_ENCRYPTION_SIZE ("Size >= 24"): the dispatch refuses
//     any Object Size below 24 (CHILD_OBJECT_SIZE) before the handler runs;
//   - EXTENDED_STREAM_PROPERTIES_END and CHILDREN_END for the Header
//     Extension Object: every field of the object is held inside it and
//     every child is refused before it is read when it runs past the
//     container (CHILD_HEAD_IN_CONTAINER, CHILD_IN_CONTAINER), so the
//     children always end exactly at the container's end; the Header
//     Extension Object's fixed fields always fit, its size being checked
//     against 46 first. (The Header Object's CHILDREN_END is reached by an
//     Object Size of 29, which passes its size check but cannot hold the
//     object's 6 bytes of fixed fields.)
//   - PAYLOADS_IN_PACKET: the payloads of a packet without padding cannot
//     run past its end, each being held to the packet as it is read
//     (PAYLOAD_IN_PACKET, SINGLE_PAYLOAD_IN_PACKET, SUB_PAYLOAD_IN_PACKET).
// The fuzzers fail on any of these.
#include "header_child_walk.h"
#include "index_fixtures.h"
#include "packet_builder.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <functional>
#include <iterator>
#include <set>
#include <stdexcept>
#include <thread>
#include <unistd.h>

using namespace asf_test;

namespace
{

constexpr uint32_t k_size = 120;          // the files' packet size
constexpr uint64_t k_data_fields = 50;    // the Data Object's fields before packet 0
constexpr uint64_t k_interval = 10000000; // one second in 100 ns units
constexpr uint64_t k_size_field_end = 23; // last byte of an object's Object Size

// ---------------------------------------------------------------------------
// Standard error, read back
// ---------------------------------------------------------------------------

// Points descriptor 2 at a file while it lives; text() gives what was
// written.
class StderrCapture
{
  public:
    StderrCapture()
    {
        std::fflush(stderr);
        char name[] = "/tmp/asf_diagnostics_XXXXXX";
        fd_ = mkstemp(name);
        if (fd_ < 0)
            throw std::runtime_error("mkstemp failed");
        unlink(name);
        saved_ = dup(2);
        dup2(fd_, 2);
    }
    ~StderrCapture()
    {
        text();
    }
    StderrCapture(const StderrCapture &) = delete;
    StderrCapture &operator=(const StderrCapture &) = delete;

    // What was written (ends the capture).
    std::string text()
    {
        if (fd_ >= 0) {
            std::fflush(stderr);
            dup2(saved_, 2);
            close(saved_);
            lseek(fd_, 0, SEEK_SET);
            char buf[4096];
            ssize_t n;
            while ((n = read(fd_, buf, sizeof buf)) > 0)
                text_.append(buf, static_cast<size_t>(n));
            close(fd_);
            fd_ = -1;
        }
        return text_;
    }

  private:
    int saved_ = -1;
    int fd_ = -1;
    std::string text_;
};

// ---------------------------------------------------------------------------
// Where things lie in the files
// ---------------------------------------------------------------------------

// Bytes of a packet before its Payload Flags or its single payload: the
// first byte with the error correction data, the Length Type and Property
// Flags, the three lengths, Send Time and Duration.
uint64_t head_size(const PacketSpec &p)
{
    const uint64_t error_correction = p.error_correction ? 1 + p.error_correction_data.size() : 0;
    return error_correction + 2 + width_of(p.packet_length_type) + width_of(p.sequence_type) +
           width_of(p.padding_length_type) + 6;
}

// Bytes of payload k's header before its data (its Payload Length
// included).
uint64_t payload_header_size(const PacketSpec &p, size_t k)
{
    const PayloadSpec &s = p.payloads[k];
    return 1 + width_of(p.media_object_number_type) + width_of(p.offset_type) +
           width_of(p.replicated_data_length_type) + s.replicated.size() +
           (p.multiple ? width_of(p.payload_length_type) : 0);
}

// Where payload k's data begins in the packet, and its Replicated Data
// Length field.
uint64_t data_at(const PacketSpec &p, size_t k)
{
    return payload_data_offsets(p).at(k);
}
uint64_t replicated_length_at(const PacketSpec &p, size_t k)
{
    const uint64_t start = data_at(p, k) - payload_header_size(p, k);
    return start + 1 + width_of(p.media_object_number_type) + width_of(p.offset_type);
}

// The packet's bytes, which must be exactly the files' packet size.
Bytes packet_of_size(const PacketSpec &p)
{
    Bytes b = packet(p);
    if (b.size() != k_size)
        throw std::logic_error("a packet of " + std::to_string(b.size()) + " bytes");
    return b;
}

// ---------------------------------------------------------------------------
// What a row expects
// ---------------------------------------------------------------------------

struct Expected {
    asf_demux_check_t check;
    std::string unit;
    std::string condition;
    uint64_t offset;
    uint32_t packet = ASF_DEMUX_NO_PACKET;
    uint64_t packet_offset = ASF_DEMUX_NO_OFFSET; // of that packet
    asf_demux_next_t next;
};

struct Row {
    std::string name;
    Bytes file;
    Expected want;
    // The first buffer: 0 for the Header Object as its Object Size says.
    size_t header_buffer = 0;
    bool streaming = false;
    bool index = false; // the fault lies after the Data Object
};

void PrintTo(const Row &r, std::ostream *os)
{
    *os << r.name;
}

const char k_header_end[] =
    "asf_demux_state->position_in_object == asf_demux_state->Object_Size -24";
const char k_container_end[] = "asf_demux_state->position_in_object == Size - 24";
const char k_field_past_end[] =
    "length <= asf_demux_state->object_end - asf_demux_state->position_in_object";
const char k_covers_object[] = "no whole object of the container follows the fields";

Expected header_fault(asf_demux_check_t check, const std::string &condition, uint64_t offset,
                      const char *unit = "asf_header")
{
    return {check,
            unit,
            condition,
            offset,
            ASF_DEMUX_NO_PACKET,
            ASF_DEMUX_NO_OFFSET,
            ASF_DEMUX_PHASE_FAILED};
}

// A fault inside a header child that the walk passes over, going on with
// the next child.
Expected skipped_fault(asf_demux_check_t check, const std::string &condition, uint64_t offset,
                       const char *unit = "asf_header")
{
    Expected e = header_fault(check, condition, offset, unit);
    e.next = ASF_DEMUX_OBJECT_SKIPPED;
    return e;
}

// ---------------------------------------------------------------------------
// Header rows: a Header Object holding the File Properties Object and the
// given children, then three good packets and a Simple Index Object
// ---------------------------------------------------------------------------

Bytes three_packets()
{
    Builder b;
    for (uint8_t seed = 1; seed <= 3; seed++)
        b.bytes(packet_of_size(plain_packet(seed, k_size)));
    return b;
}

Bytes two_entry_index()
{
    return simple_index_object({{0, 1}, {1, 2}}, k_interval);
}

Bytes file_properties_120()
{
    FileProperties p;
    p.data_packets_count = 3;
    p.min_packet_size = p.max_packet_size = k_size;
    return file_properties(p);
}

// What follows a header: the Data Object and the index.
Bytes after_header()
{
    return concat(
        {data_object_head(k_data_fields + 3 * k_size, 3), three_packets(), two_entry_index()});
}

Bytes file_with_header(const Bytes &header)
{
    return concat({header, after_header()});
}

// The Header Object with the File Properties Object first: the next child
// begins at k_second_child.
const Bytes k_fp = file_properties_120();
const uint64_t k_second_child = k_first_child + 104;

Bytes header_with(const std::vector<Bytes> &children)
{
    std::vector<Bytes> all = {k_fp};
    all.insert(all.end(), children.begin(), children.end());
    return header_object(all);
}

// The Header Object's Object Size field, rewritten.
Bytes with_header_size(Bytes header, uint64_t size)
{
    return with_size(std::move(header), size);
}

Bytes content_encryption(const Bytes &protection_type, uint32_t key_length)
{
    Builder b;
    b.u32(0).u32(protection_type.size()).bytes(protection_type);
    b.u32(key_length).bytes(pattern(8, 0x30)).u32(12).bytes(pattern(12, 0x50));
    return object(guids::content_encryption, b);
}

std::vector<Row> header_rows()
{
    const uint64_t ext_child = k_second_child + 46; // first child of a Header Extension there
    const Bytes unknown5 = object(guids::unknown, pattern(5, 1));
    const Bytes language = object(guids::language_list, Builder().u16(1).u8(4).utf16("e"));
    const Bytes padding = object(guids::padding, Bytes(40, 0));

    std::vector<Row> rows;
    rows.push_back({"file that does not begin with a Header Object",
                    concat({data_object_head(k_data_fields, 0), three_packets()}),
                    header_fault(ASF_DEMUX_CHECK_HEADER_GUID, "asf_demux_state->guid_match", 15)});
    rows.push_back(
        {"Header Object of Object Size 28",
         file_with_header(object_with_size(guids::header_object, 28, Bytes(6, 0))),
         header_fault(ASF_DEMUX_CHECK_HEADER_SIZE, "(asf_demux_state->Object_Size >= 29)", 23)});
    // 29 passes the size check; the six bytes of fixed fields that end at
    // offset 29 run past it. The first buffer holds those six bytes (a
    // buffer of the declared 29 bytes ends inside them).
    {
        Row r{"Header Object of Object Size 29",
              file_with_header(object_with_size(guids::header_object, 29, Bytes(6, 0))),
              header_fault(ASF_DEMUX_CHECK_CHILDREN_END, k_header_end, 29)};
        r.header_buffer = 30;
        rows.push_back(r);
    }
    rows.push_back(
        {"child of Object Size 23",
         file_with_header(header_with({object_with_size(guids::unknown, 23, Bytes(20, 0))})),
         header_fault(ASF_DEMUX_CHECK_CHILD_OBJECT_SIZE, "size >= 24",
                      k_second_child + k_size_field_end, "GUID")});
    // After the File Properties Object, 10 bytes of the Header Object: no
    // room for a child's head.
    rows.push_back(
        {"10 bytes after the last child of the Header Object",
         file_with_header(header_with({Bytes(10, 0xEE)})),
         header_fault(ASF_DEMUX_CHECK_CHILD_HEAD_IN_CONTAINER, k_header_end, k_second_child - 1)});
    rows.push_back({"10 bytes after the last child of the Header Extension Object",
                    file_with_header(header_with({header_extension({language, Bytes(10, 0xEE)})})),
                    header_fault(ASF_DEMUX_CHECK_CHILD_HEAD_IN_CONTAINER, k_container_end,
                                 ext_child + language.size() - 1)});
    // The child's Object Size is the field that breaks the rule.
    {
        const Bytes header = header_with({unknown5});
        rows.push_back({"child declared past the end of the Header Object",
                        file_with_header(with_header_size(header, header.size() - 3)),
                        header_fault(ASF_DEMUX_CHECK_CHILD_IN_CONTAINER, k_header_end,
                                     k_second_child + k_size_field_end)});
    }
    rows.push_back({"child declared past the end of the Header Extension Object",
                    file_with_header(header_with(
                        {header_extension({with_size(padding, 40 + 24 + 30)}), padding})),
                    header_fault(ASF_DEMUX_CHECK_CHILD_IN_CONTAINER, k_container_end,
                                 ext_child + k_size_field_end)});
    // The Content Encryption Object: Secret Data Length (0), Protection
    // Type Length (4), Protection Type, Key ID Length, ...; the Key ID
    // Length's last byte is 16 bytes into its body.
    rows.push_back({"key ID running past its object",
                    file_with_header(header_with({content_encryption({'D', 'R', 'M', 0}, 100)})),
                    skipped_fault(ASF_DEMUX_CHECK_FIELD_IN_OBJECT, k_field_past_end,
                                  k_second_child + 24 + 15)});
    rows.push_back({"Header Extension Object of Object Size 45",
                    file_with_header(
                        header_with({object_with_size(guids::header_extension, 45, Bytes(21, 0))})),
                    header_fault(ASF_DEMUX_CHECK_HEADER_EXTENSION_SIZE, "Size >= 46",
                                 k_second_child + k_size_field_end)});
    rows.push_back({"Stream Properties Object of Object Size 70",
                    file_with_header(header_with(
                        {object_with_size(guids::stream_properties, 70, Bytes(46, 0))})),
                    skipped_fault(ASF_DEMUX_CHECK_STREAM_PROPERTIES_SIZE, "Size >= 78",
                                  k_second_child + k_size_field_end)});
    // Flags, the last two of the 50 bytes of fixed fields (two GUIDs, Time
    // Offset, two lengths, Flags): bit 7 is reserved.
    rows.push_back({"Stream Properties Flags with bit 7 set",
                    file_with_header(header_with({stream_properties(
                        guids::audio_media, 0x81, waveformatex(0x161, 1, 22050, 2000, 64, 16))})),
                    skipped_fault(ASF_DEMUX_CHECK_STREAM_PROPERTIES_FLAGS,
                                  "((asf_demux_state->Stream_Properties_Flags >> 7) & 255) == 0",
                                  k_second_child + 24 + 49)});
    // The bitmap header's size, 11 bytes into the Type-Specific Data, which
    // begins 54 bytes into the body; the walk goes on, and the file plays.
    {
        Row r{"bitmap header declaring 36 bytes",
              file_with_header(header_with({stream_properties(
                  guids::video_media, 1, video_media(320, 240, "WMV2", {}, 36))})),
              header_fault(ASF_DEMUX_CHECK_VIDEO_FORMAT_DATA_SIZE,
                           "asf_demux_state->Format_Data_Size >= 40",
                           k_second_child + 24 + 54 + 11 + 3)};
        r.want.next = ASF_DEMUX_GOES_ON;
        rows.push_back(r);
    }
    rows.push_back({"Extended Stream Properties Object of Object Size 80",
                    file_with_header(header_with({header_extension(
                        {object_with_size(guids::extended_stream_properties, 80, Bytes(56, 0))})})),
                    skipped_fault(ASF_DEMUX_CHECK_EXTENDED_STREAM_PROPERTIES_SIZE, "Size >= 88",
                                  ext_child + k_size_field_end)});
    // The Stream Number follows 48 bytes of times, rates and sizes.
    rows.push_back({"extended stream number 0",
                    file_with_header(header_with(
                        {header_extension({extended_stream_properties(0, 0, {}, {})})})),
                    skipped_fault(ASF_DEMUX_CHECK_EXTENDED_STREAM_NUMBER_ZERO, "Stream_Number>0",
                                  ext_child + 24 + 49)});
    rows.push_back({"extended stream number 128",
                    file_with_header(header_with(
                        {header_extension({extended_stream_properties(128, 0, {}, {})})})),
                    skipped_fault(ASF_DEMUX_CHECK_EXTENDED_STREAM_NUMBER_MAX, "Stream_Number<=127",
                                  ext_child + 24 + 49)});
    rows.push_back({"Content Encryption Object of Object Size 30",
                    file_with_header(header_with(
                        {object_with_size(guids::content_encryption, 30, Bytes(6, 0))})),
                    skipped_fault(ASF_DEMUX_CHECK_CONTENT_ENCRYPTION_SIZE, "Size >= 40",
                                  k_second_child + k_size_field_end)});
    // The Protection Type, 8 to 11 bytes into the body, is the field that
    // breaks the rule.
    rows.push_back({"Protection Type other than DRM",
                    file_with_header(header_with({content_encryption({'D', 'R', 'M', ' '}, 8)})),
                    skipped_fault(ASF_DEMUX_CHECK_CONTENT_ENCRYPTION_PROTECTION_TYPE,
                                  "(strcmp(\"DRM\", (char *)asf_demux_state->buffer + "
                                  "asf_demux_state->position_in_buffer)) == 0",
                                  k_second_child + 24 + 11)});
    rows.push_back({"Digital Signature Object of Object Size 28",
                    file_with_header(
                        header_with({object_with_size(guids::digital_signature, 28, Bytes(4, 0))})),
                    skipped_fault(ASF_DEMUX_CHECK_DIGITAL_SIGNATURE_SIZE, "Size >= 32",
                                  k_second_child + k_size_field_end)});
    rows.push_back({"Signature Type 3",
                    file_with_header(header_with({object(
                        guids::digital_signature, Builder().u32(3).u32(4).bytes({1, 2, 3, 4}))})),
                    skipped_fault(ASF_DEMUX_CHECK_DIGITAL_SIGNATURE_TYPE, "Signature_Type == 2",
                                  k_second_child + 24 + 3)});
    rows.push_back({"Language List Object of Object Size 25",
                    file_with_header(header_with({header_extension(
                        {object_with_size(guids::language_list, 25, Bytes(1, 0))})})),
                    skipped_fault(ASF_DEMUX_CHECK_LANGUAGE_LIST_SIZE, "Size >= 26",
                                  ext_child + k_size_field_end)});
    // Description Records Count, then the first record's Reserved field.
    rows.push_back(
        {"metadata record with Reserved 1",
         file_with_header(header_with({header_extension({object(
             guids::metadata,
             Builder().u16(1).u16(1).u16(1).u16(2).u16(3).u32(4).bytes(utf16("X")).u32(4))})})),
         skipped_fault(ASF_DEMUX_CHECK_METADATA_RESERVED, "reserved==0", ext_child + 24 + 2 + 1)});
    const Bytes audio = waveformatex(0x161, 1, 22050, 2000, 64, 16);
    // The Error Correction Data Length, the last byte of the two lengths 47
    // bytes into the body: with the Type-Specific Data Length it runs past
    // the object, which is refused before its stream is told.
    {
        Bytes spo = stream_properties(guids::audio_media, 1, audio);
        spo[24 + 44] = 100;
        rows.push_back({"Stream Properties lengths past the object",
                        file_with_header(header_with({spo})),
                        skipped_fault(ASF_DEMUX_CHECK_FIELD_IN_OBJECT, k_field_past_end,
                                      k_second_child + 24 + 47)});
    }
    // The File Properties Object's 80 bytes of fields in an Object Size of
    // 100: its last field, the Maximum Bitrate, runs past it. Its packet
    // sizes are what the packets are read with: the header fails.
    {
        Bytes fp = k_fp;
        fp.resize(100);
        rows.push_back({"File Properties Object of Object Size 100",
                        file_with_header(header_object({with_size(fp, 100)})),
                        header_fault(ASF_DEMUX_CHECK_FIELD_IN_OBJECT, k_field_past_end,
                                     k_first_child + 24 + 75)});
    }
    // The embedded Stream Properties Object follows the Extended Stream
    // Properties Object's 88 bytes; its Flags end 49 bytes into its body.
    rows.push_back({"Extended Stream Properties Object embedding a bad Stream Properties Object",
                    file_with_header(header_with({header_extension({extended_stream_properties(
                        1, 0, {}, {}, {stream_properties(guids::audio_media, 0x81, audio)})})})),
                    skipped_fault(ASF_DEMUX_CHECK_STREAM_PROPERTIES_FLAGS,
                                  "((asf_demux_state->Stream_Properties_Flags >> 7) & 255) == 0",
                                  ext_child + 88 + 24 + 49)});
    // Stream 1's Object Size takes in stream 2's object: read all the
    // same, said at the last byte of its Object Size.
    {
        const Bytes first = stream_properties(guids::audio_media, 1, audio);
        const Bytes second = stream_properties(guids::audio_media, 2, audio);
        Row r{
            "Stream Properties Object whose size takes in the next",
            file_with_header(header_with({with_size(first, first.size() + second.size()), second})),
            header_fault(ASF_DEMUX_CHECK_CHILD_SIZE_COVERS_OBJECT, k_covers_object,
                         k_second_child + first.size() + k_size_field_end)};
        r.want.next = ASF_DEMUX_GOES_ON;
        rows.push_back(r);
    }
    return rows;
}

// ---------------------------------------------------------------------------
// Packet rows: a damaged packet between two good ones
// ---------------------------------------------------------------------------

// A packet that breaks one rule, and where: the byte at which the check
// fails, counted from the packet's start.
struct Damage {
    std::string name;
    PacketSpec packet;
    asf_demux_check_t check;
    std::string condition;
    uint64_t at;
};

PayloadSpec payload(uint8_t seed, size_t size)
{
    return plain_payload(1, seed, 0, 1000u + seed, media_bytes(size, seed));
}

// A multiple-payload packet of the files' size, padded by a one-byte
// Padding Length field.
PacketSpec multiple_packet(const std::vector<PayloadSpec> &payloads)
{
    PacketSpec m;
    m.multiple = true;
    m.size = k_size;
    m.padding_length_type = 1;
    m.payloads = payloads;
    return m;
}

// A plain packet whose one-byte Packet Length states length, without
// padding.
PacketSpec stating_length(uint8_t seed, uint32_t length)
{
    PacketSpec p = plain_packet(seed, k_size);
    p.packet_length_type = 1;
    p.packet_length = length;
    p.padding_length = 0;
    return p;
}

std::vector<Damage> damages(uint8_t seed)
{
    std::vector<Damage> out;
    {
        PacketSpec p = plain_packet(seed, k_size);
        p.error_correction_flags = 0x81; // length type 0, one byte of data
        p.error_correction_data = {0};
        out.push_back({"error correction data of 1 byte", p,
                       ASF_DEMUX_CHECK_ERROR_CORRECTION_DATA_LENGTH,
                       "((asf_demux_state->Error_Correction_Flags >> 0) & 15) == 2", 0});
    }
    {
        PacketSpec p = plain_packet(seed, k_size);
        p.error_correction_flags = 0xA2; // length type 1
        out.push_back({"error correction length type 1", p,
                       ASF_DEMUX_CHECK_ERROR_CORRECTION_LENGTH_TYPE,
                       "((asf_demux_state->Error_Correction_Flags >> 0) & 15) == 0", 0});
    }
    {
        PacketSpec p = plain_packet(seed, k_size);
        p.stream_number_length_type = 2; // the Property Flags, the fifth byte
        out.push_back({"Stream Number Length Type 10", p, ASF_DEMUX_CHECK_STREAM_NUMBER_LENGTH_TYPE,
                       "((asf_demux_state->Property_Flags >> 6) & 3) == 1", 4});
    }
    {
        // A single payload whose offset puts its data past its object: its
        // packet is misread, and abandoned where the data would begin.
        PacketSpec p = plain_packet(seed, k_size);
        p.payloads[0].offset = 5;
        out.push_back({"single payload past its Media Object Size", p,
                       ASF_DEMUX_CHECK_PAYLOAD_IN_MEDIA_OBJECT,
                       "asf_demux_state->Offset_Into_Media_Object + payload length <= "
                       "asf_demux_state->Media_Object_Size",
                       data_at(p, 0) - 1});
    }
    {
        PacketSpec m = multiple_packet({payload(seed, 20)});
        m.payload_count = 0;
        out.push_back({"Payload Flags counting no payload", m, ASF_DEMUX_CHECK_PAYLOAD_COUNT,
                       "(asf_demux_state->Payload_Flags & 0x3F) != 0", head_size(m)});
    }
    {
        // Two payloads fill the packet; the Payload Flags count three.
        PacketSpec m;
        m.multiple = true;
        m.payload_count = 3;
        m.payloads = {payload(seed, 30), payload(seed, 0)};
        m.payloads[1] = payload(seed, k_size - content_size(m));
        out.push_back({"Payload Flags counting a payload the packet does not hold", m,
                       ASF_DEMUX_CHECK_PAYLOAD_HEADER_IN_PACKET,
                       "asf_demux_state->position_in_object - asf_demux_state->start_of_packet "
                       "+ payload header <= packet length",
                       k_size - 1});
    }
    {
        PacketSpec p = plain_packet(seed, k_size);
        p.payloads[0].replicated_data_length = 5;
        p.payloads[0].replicated = {1, 2, 3, 4, 5};
        out.push_back({"Replicated Data Length 5", p, ASF_DEMUX_CHECK_REPLICATED_DATA_LENGTH,
                       "asf_demux_state->Replicated_Data_Length == 1 || "
                       "asf_demux_state->Replicated_Data_Length >= 8",
                       replicated_length_at(p, 0)});
    }
    {
        PacketSpec p = plain_packet(seed, k_size);
        p.payloads[0].replicated_data_length = 200;
        out.push_back({"Replicated Data Length 200", p, ASF_DEMUX_CHECK_REPLICATED_DATA_IN_PACKET,
                       "asf_demux_state->position_in_object - "
                       "asf_demux_state->start_of_packet + "
                       "asf_demux_state->Replicated_Data_Length <= packet length",
                       replicated_length_at(p, 0)});
    }
    {
        // The second payload's header ends with its replicated data at the
        // packet's end: its Payload Length field would lie past it. The
        // Replicated Data Length is 9 bytes before the end.
        PacketSpec m;
        m.multiple = true;
        m.payload_count = 2;
        m.trailer = Builder().u8(1).u8(seed).u32(0).u8(8).bytes(replicated_data(20, 1000));
        m.payloads = {payload(seed, 0)};
        m.payloads[0] = payload(seed, k_size - content_size(m));
        out.push_back({"Payload Length field past the packet", m,
                       ASF_DEMUX_CHECK_PAYLOAD_LENGTH_FIELD_IN_PACKET,
                       "asf_demux_state->position_in_object - asf_demux_state->start_of_packet + "
                       "asf_demux_state->Replicated_Data_Length + payload length field <= packet "
                       "length",
                       k_size - 9});
    }
    {
        // A compressed single payload: the Padding Length is checked after
        // its Presentation Time Delta, the byte after its Replicated Data
        // Length.
        PacketSpec p;
        p.size = k_size;
        p.padding_length_type = 1;
        p.padding_length = 200;
        p.payloads = {compressed_payload(2, seed, 100, 10, {media_bytes(20, seed)})};
        out.push_back({"Padding Length above the packet's length", p,
                       ASF_DEMUX_CHECK_PADDING_LENGTH,
                       "asf_demux_state->Padding_Length <= "
                       "asf_demux_state->Packet_Length_InStream",
                       replicated_length_at(p, 0) + 1});
    }
    {
        const PacketSpec p = stating_length(seed, 12);
        out.push_back({"Packet Length 12, before the payload's data", p,
                       ASF_DEMUX_CHECK_SINGLE_PAYLOAD_BEGINS,
                       "asf_demux_state->position_in_object - "
                       "asf_demux_state->start_of_packet <= "
                       "asf_demux_state->Packet_Length_InStream - "
                       "asf_demux_state->Padding_Length",
                       data_at(p, 0) - 1});
    }
    {
        const PacketSpec p = stating_length(seed, 200);
        out.push_back({"Packet Length 200, past the packet size", p,
                       ASF_DEMUX_CHECK_SINGLE_PAYLOAD_IN_PACKET,
                       "asf_demux_state->Packet_Length_InStream - asf_demux_state->Padding_Length "
                       "<= packet length",
                       data_at(p, 0) - 1});
    }
    {
        PacketSpec m = multiple_packet({payload(seed, 20), payload(seed, 10)});
        m.payloads[1].payload_length = 0;
        out.push_back({"Payload Length 0", m, ASF_DEMUX_CHECK_PAYLOAD_LENGTH_ZERO,
                       "asf_demux_state->Payload_Length != 0", data_at(m, 1) - 1});
    }
    {
        PacketSpec m = multiple_packet({payload(seed, 20), payload(seed, 10)});
        m.payloads[1].payload_length = 500;
        out.push_back({"Payload Length 500", m, ASF_DEMUX_CHECK_PAYLOAD_IN_PACKET,
                       "asf_demux_state->position_in_object - asf_demux_state->start_of_packet "
                       "+ asf_demux_state->Payload_Length <= packet length",
                       data_at(m, 1) - 1});
    }
    {
        // A compressed payload of 17 bytes: a sub-payload of 10 bytes, then
        // a length byte of 30 with 5 bytes left.
        PayloadSpec c = compressed_payload(2, seed, 100, 10, {});
        c.data = Builder().u8(10).bytes(media_bytes(10, seed)).u8(30).bytes(media_bytes(5, seed));
        PacketSpec m = multiple_packet({c, payload(seed, 10)});
        out.push_back({"sub-payload past its compressed payload", m,
                       ASF_DEMUX_CHECK_SUB_PAYLOAD_IN_PAYLOAD,
                       "asf_demux_state->position_in_object - "
                       "asf_demux_state->start_of_sub_payload_data + "
                       "asf_demux_state->Sub_Payload_Data_Length <= "
                       "asf_demux_state->Payload_Length",
                       data_at(m, 0) + 11});
    }
    {
        // A compressed single payload without a Padding Length field whose
        // last length byte, 3 bytes before the end, says 10.
        PacketSpec p;
        p.payloads = {compressed_payload(2, seed, 100, 10, {media_bytes(20, seed)})};
        const Bytes second = media_bytes(k_size - content_size(p) - 1 - 3, seed);
        p.payloads = {compressed_payload(2, seed, 100, 10, {media_bytes(20, seed), second})};
        p.trailer = {10, 0xD1, 0xD2};
        out.push_back({"sub-payload past the packet", p, ASF_DEMUX_CHECK_SUB_PAYLOAD_IN_PACKET,
                       "(asf_demux_state->position_in_object - asf_demux_state->start_of_packet) "
                       "+ asf_demux_state->Sub_Payload_Data_Length <= "
                       "asf_demux_state->Packet_Length_InStream - asf_demux_state->Padding_Length",
                       k_size - 3});
    }
    {
        // The padding is 5 bytes longer than the Padding Length says: the
        // check follows the last payload's last byte.
        PacketSpec m = multiple_packet({payload(seed, 20), payload(seed, 10)});
        const size_t content = content_size(m);
        m.padding_length = static_cast<int64_t>(k_size - content) - 5;
        out.push_back({"Padding Length short of the packet's end", m,
                       ASF_DEMUX_CHECK_PADDING_ENDS_PACKET,
                       "(asf_demux_state->position_in_object - "
                       "asf_demux_state->start_of_packet) == length",
                       content - 1});
    }
    return out;
}

uint64_t packet_offset(const Bytes &file, uint32_t n)
{
    return header_size_of(file) + k_data_fields + uint64_t{n} * k_size;
}

Expected packet_fault(const Bytes &file, uint32_t n, asf_demux_check_t check,
                      const std::string &condition, uint64_t at,
                      asf_demux_next_t next = ASF_DEMUX_PACKET_ABANDONED)
{
    const uint64_t start = packet_offset(file, n);
    return {check, "asf_data", condition, start + at, n, start, next};
}

// Three packets, the damaged one at the given place among good ones, then
// the index.
Bytes file_around(const PacketSpec &damaged, FileSpec f = {}, uint32_t place = 1)
{
    f.after = two_entry_index();
    f.packet_size = k_size;
    for (uint32_t n = 0; n < 3; n++)
        f.packets.push_back(packet_of_size(
            n == place ? damaged : plain_packet(static_cast<uint8_t>(n + 1), k_size)));
    return minimal_file(f);
}

std::vector<Row> packet_rows()
{
    std::vector<Row> rows;
    for (const Damage &d : damages(2)) {
        const Bytes file = file_around(d.packet);
        rows.push_back({d.name, file, packet_fault(file, 1, d.check, d.condition, d.at)});
    }
    // The Data Object's GUID replaced: its last byte fails.
    {
        Bytes file = file_around(plain_packet(2, k_size));
        const size_t at = header_size_of(file);
        const Bytes other = guid_bytes(guids::unknown);
        std::copy(other.begin(), other.end(), file.begin() + static_cast<std::ptrdiff_t>(at));
        rows.push_back(
            {"Header Object followed by another object",
             file,
             {ASF_DEMUX_CHECK_DATA_OBJECT_GUID, "asf_data", "asf_demux_state->guid_match", at + 15,
              ASF_DEMUX_NO_PACKET, ASF_DEMUX_NO_OFFSET, ASF_DEMUX_STOPPED}});
    }
    // A payload of a stream the header does not declare (it declares
    // stream 1): passed over at its Stream Number, the packet's other
    // payload plays.
    {
        FileSpec f;
        f.streams = {
            stream_properties(guids::audio_media, 1, waveformatex(0x161, 1, 22050, 2000, 64, 16))};
        PacketSpec m = multiple_packet({payload(2, 20), payload(2, 10)});
        m.payloads[0].stream = 5;
        const Bytes file = file_around(m, f);
        rows.push_back(
            {"payload of an undeclared stream", file,
             packet_fault(file, 1, ASF_DEMUX_CHECK_PAYLOAD_STREAM_DECLARED,
                          "asf_demux_state->stream_status[asf_demux_state->Stream_"
                          "Number] & ASF_STREAM_DECLARED",
                          data_at(m, 0) - payload_header_size(m, 0), ASF_DEMUX_PAYLOAD_SKIPPED)});
    }
    // One of several payloads whose offset and length run past its Media
    // Object Size: passed over after its Payload Length field.
    {
        PacketSpec m = multiple_packet({payload(2, 20), payload(2, 10)});
        m.payloads[0].offset = 5;
        const Bytes file = file_around(m);
        rows.push_back({"fragment past its Media Object Size", file,
                        packet_fault(file, 1, ASF_DEMUX_CHECK_PAYLOAD_IN_MEDIA_OBJECT,
                                     "asf_demux_state->Offset_Into_Media_Object + payload "
                                     "length <= asf_demux_state->Media_Object_Size",
                                     data_at(m, 0) - 1, ASF_DEMUX_PAYLOAD_SKIPPED)});
    }
    // Minimum and maximum packet sizes differ, and the Data Object's size
    // and packet count give a size between them: it is taken, reported at
    // the last byte of the Total Data Packets field.
    {
        FileSpec f;
        f.min_packet_size = k_size;
        f.max_packet_size = k_size + 1;
        const Bytes file = file_around(plain_packet(2, k_size), f);
        rows.push_back({"minimum and maximum packet sizes differ, the Data Object decides",
                        file,
                        {ASF_DEMUX_CHECK_PACKET_SIZES_DIFFER, "asf_data",
                         "asf_demux_state->Minimum_Data_Packet_Size == "
                         "asf_demux_state->Maximum_Data_Packet_Size",
                         header_size_of(file) + k_data_fields - 3, ASF_DEMUX_NO_PACKET,
                         ASF_DEMUX_NO_OFFSET, ASF_DEMUX_GOES_ON}});
    }
    // ... and when it gives none (the packets are smaller than the
    // minimum), the first packet fails after its Packet Length field, its
    // sixth byte, and the data phase stops.
    {
        FileSpec f;
        f.min_packet_size = k_size + 1;
        f.max_packet_size = k_size + 2;
        PacketSpec p = plain_packet(1, k_size);
        p.packet_length_type = 1;
        const Bytes file = file_around(p, f, 0);
        rows.push_back({"minimum and maximum packet sizes differ", file,
                        packet_fault(file, 0, ASF_DEMUX_CHECK_PACKET_SIZE_FIXED,
                                     "asf_demux_state->Minimum_Data_Packet_Size == "
                                     "asf_demux_state->Maximum_Data_Packet_Size",
                                     5, ASF_DEMUX_STOPPED)});
    }
    // Streaming: a Packet Length of 6 does not hold the packet's head.
    {
        PacketSpec p = plain_packet(2, k_size);
        p.packet_length_type = 1;
        p.packet_length = 6;
        Row r{"streamed packet whose Packet Length is shorter than its head", file_around(p),
              packet_fault(file_around(p), 1, ASF_DEMUX_CHECK_PACKET_HEAD_IN_PACKET,
                           "asf_demux_state->position_in_object - "
                           "asf_demux_state->start_of_packet <= packet length",
                           head_size(p) - 1)};
        r.streaming = true;
        rows.push_back(r);
    }
    // Stream 3 declares an extension whose size each payload states.
    {
        FileSpec f;
        f.extended_streams = {
            extended_stream_properties(3, 0, {}, {{guids::ext_file_name, 0xFFFF, {}}})};
        PacketSpec p = plain_packet(2, k_size);
        p.payloads = {plain_payload(3, 2, 0, 1002, media_bytes(16, 2))};
        const Bytes no_size_word = file_around(p, f);
        rows.push_back(
            {"payload extension without its size word", no_size_word,
             packet_fault(no_size_word, 1, ASF_DEMUX_CHECK_EXTENSION_SIZE_IN_REPLICATED_DATA,
                          "asf_demux_state->replicated_data_read + 8 + 2 <= "
                          "asf_demux_state->Replicated_Data_Length",
                          data_at(p, 0) - 1)});
        p.payloads[0].replicated = replicated_data(16, 1002, {100, 0});
        const Bytes too_long = file_around(p, f);
        rows.push_back({"payload extension of 100 bytes in none", too_long,
                        packet_fault(too_long, 1, ASF_DEMUX_CHECK_EXTENSION_IN_REPLICATED_DATA,
                                     "asf_demux_state->replicated_data_read + 8 + "
                                     "asf_demux_state->extension_data_size <= "
                                     "asf_demux_state->Replicated_Data_Length",
                                     data_at(p, 0) - 1)});
    }
    return rows;
}

// ---------------------------------------------------------------------------
// Index rows: the Simple Index Object after three good packets
// ---------------------------------------------------------------------------

std::vector<Row> index_rows()
{
    const Bytes start = file_with_header(header_with({}));
    const Bytes head = Bytes(start.begin(), start.end() - two_entry_index().size());
    const uint64_t at = head.size(); // the index's offset
    auto row = [&](const std::string &name, const Bytes &index, asf_demux_check_t check,
                   const std::string &condition, uint64_t offset) {
        Row r{name,
              concat({head, index}),
              {check, "asf_index", condition, offset, ASF_DEMUX_NO_PACKET, ASF_DEMUX_NO_OFFSET,
               ASF_DEMUX_STOPPED}};
        r.index = true;
        return r;
    };
    // A Simple Index Object's 56 bytes before its entries: object header,
    // File ID, Index Entry Time Interval, Maximum Packet Count, Index
    // Entries Count; then 6 bytes per entry.
    return {
        row("object of Object Size 10 after the Data Object",
            object_with_size(guids::simple_index, 10, Bytes(20, 0)),
            ASF_DEMUX_CHECK_INDEX_OBJECT_SIZE, "asf_demux_state->Object_Size >= 24",
            at + k_size_field_end),
        row("Simple Index entry running past its object",
            simple_index_object(k_interval, 2, {{0, 1}, {1, 2}}, 2, 56 + 6 + 3),
            ASF_DEMUX_CHECK_INDEX_ENTRY_IN_OBJECT,
            "asf_demux_state->position_in_object + 6 <= (Size - 24)", at + 56 + 6 - 1),
        row("bytes after the last Simple Index entry",
            concat({simple_index_object(k_interval, 2, {{0, 1}, {1, 2}}, 2, 56 + 12 + 3),
                    Bytes(3, 0xEE)}),
            ASF_DEMUX_CHECK_INDEX_ENTRIES_END, "asf_demux_state->position_in_object == (Size - 24)",
            at + 56 + 12 - 1),
    };
}

std::vector<Row> all_rows()
{
    std::vector<Row> rows = header_rows();
    for (const std::vector<Row> &more : {packet_rows(), index_rows()})
        rows.insert(rows.end(), more.begin(), more.end());
    return rows;
}

// ---------------------------------------------------------------------------
// Feeding a row
// ---------------------------------------------------------------------------

enum class Feeding { HeaderThenRest, HeaderThenBytes, OneBuffer, IndexFirst, IndexFirstBytes };

const char *name_of(Feeding f)
{
    switch (f) {
    case Feeding::HeaderThenRest:
        return "the Header Object, then the rest in one buffer";
    case Feeding::HeaderThenBytes:
        return "the Header Object, then the rest a byte at a time";
    case Feeding::OneBuffer:
        return "the whole file in one buffer";
    case Feeding::IndexFirst:
        return "the index read first, in one buffer";
    default:
        return "the index read first, a byte at a time";
    }
}

std::vector<Feeding> feedings_of(const Row &r)
{
    std::vector<Feeding> f = {Feeding::HeaderThenRest, Feeding::HeaderThenBytes,
                              Feeding::OneBuffer};
    if (r.index) {
        f.push_back(Feeding::IndexFirst);
        f.push_back(Feeding::IndexFirstBytes);
    }
    return f;
}

Bytes slice(const Bytes &b, size_t from, size_t to)
{
    return Bytes(b.begin() + static_cast<std::ptrdiff_t>(from),
                 b.begin() + static_cast<std::ptrdiff_t>(to));
}

// Feeds from on in one buffer, or a byte at a time, through f.
void feed_rest(const Bytes &file, size_t from, bool bytes,
               const std::function<int32_t(const uint8_t *, size_t)> &f)
{
    if (from >= file.size())
        return;
    if (!bytes) {
        const Bytes rest = slice(file, from, file.size());
        f(rest.data(), rest.size());
        return;
    }
    for (size_t at = from; at < file.size(); at++) {
        const uint8_t byte = file[at];
        f(&byte, 1);
    }
}

struct Outcome {
    std::vector<Report> reports;
    std::string stderr_text;
};

Outcome run(const Row &r, Feeding how, const DemuxApi &api, bool callback)
{
    Outcome o;
    StderrCapture capture;
    {
        Harness h(ALL_SLOTS, api);
        if (!callback)
            api.set_diagnostic_callback(h.state(), nullptr);
        if (r.streaming)
            h.set_streaming_behavior();
        const size_t declared = static_cast<size_t>(
            std::min<uint64_t>(header_size_of(r.file), static_cast<uint64_t>(r.file.size())));
        const size_t header = r.header_buffer != 0 ? r.header_buffer : declared;
        auto demux = [&h](const uint8_t *p, size_t n) { return h.feed(p, n); };
        auto construct = [&h](const uint8_t *p, size_t n) { return h.construct_index(p, n); };
        switch (how) {
        case Feeding::OneBuffer:
            h.feed(r.file);
            break;
        case Feeding::HeaderThenRest:
        case Feeding::HeaderThenBytes:
            // A header walk that failed is not followed by the rest: the
            // next buffer would have to be the Header Object again.
            if (h.feed(slice(r.file, 0, header)) != -2)
                feed_rest(r.file, header, how == Feeding::HeaderThenBytes, demux);
            break;
        case Feeding::IndexFirst:
        case Feeding::IndexFirstBytes: {
            h.feed(slice(r.file, 0, header + k_data_fields));
            api.init_index_construction(h.state());
            const uint64_t index_at =
                h.state()->header_objects_size + asf_demux_get_data_objects_size(h.state());
            feed_rest(r.file, static_cast<size_t>(index_at), how == Feeding::IndexFirstBytes,
                      construct);
            break;
        }
        }
        o.reports = h.reports();
    }
    o.stderr_text = capture.text();
    return o;
}

void expect_report(const Report &got, const Expected &want)
{
    EXPECT_EQ(got.check, want.check);
    EXPECT_EQ(got.unit, want.unit);
    EXPECT_EQ(got.condition, want.condition);
    EXPECT_EQ(got.file_offset, want.offset);
    EXPECT_EQ(got.packet, want.packet);
    EXPECT_EQ(got.next, want.next);
    // The accessor, inside the callback: the packet of the fault, or none.
    EXPECT_EQ(got.position.packet_number, want.packet);
    EXPECT_EQ(got.position.packet_offset, want.packet_offset);
    if (want.packet == ASF_DEMUX_NO_PACKET) {
        EXPECT_EQ(got.position.payload_offset, ASF_DEMUX_NO_OFFSET);
    }
}

class Diagnostics : public ::testing::TestWithParam<Row>
{
};

// Every way of feeding the row, to both builds: one report, the expected
// one, the same each time (its line number too), and standard error empty.
TEST_P(Diagnostics, OneReportWithItsPlaceWhateverTheBuffers)
{
    const Row &r = GetParam();
    std::vector<Report> first;
    for (const DemuxApi *api : {&k_library, &k_reference})
        for (Feeding how : feedings_of(r)) {
            SCOPED_TRACE(std::string(api == &k_library ? "library, " : "reference build, ") +
                         name_of(how));
            const Outcome o = run(r, how, *api, true);
            EXPECT_EQ(o.stderr_text, "");
            ASSERT_EQ(o.reports.size(), 1u) << ::testing::PrintToString(o.reports);
            expect_report(o.reports[0], r.want);
            if (first.empty())
                first = o.reports;
            EXPECT_EQ(o.reports, first);
        }
}

// Without a callback the same feeding writes the one line that the report
// describes: "[unit:line]ASSERT(condition) fails !".
TEST_P(Diagnostics, WithoutACallbackItsLineGoesToStandardError)
{
    const Row &r = GetParam();
    const Feeding how = r.index ? Feeding::IndexFirst : Feeding::HeaderThenRest;
    const Outcome with = run(r, how, k_library, true);
    ASSERT_EQ(with.reports.size(), 1u);
    const Outcome without = run(r, how, k_library, false);
    EXPECT_EQ(without.reports, std::vector<Report>{});
    EXPECT_EQ(without.stderr_text, line_of(with.reports[0]) + "\n");
    const std::vector<std::string> lines = lines_of(without.stderr_text);
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_TRUE(is_diagnostic(lines[0], r.want.unit, r.want.condition)) << lines[0];
}

INSTANTIATE_TEST_SUITE_P(Checks, Diagnostics, ::testing::ValuesIn(all_rows()),
                         [](const ::testing::TestParamInfo<Row> &i) {
                             return test_name_of(i.param.name);
                         });

// The table holds a row for every check that parsing reaches: all but
// those the comment at the top names.
TEST(DiagnosticsTable, EveryReachableCheckHasARow)
{
    const asf_demux_check_t unreachable[] = {
        ASF_DEMUX_CHECK_READ_POSITION,
        ASF_DEMUX_CHECK_READ_PAST_FIELD,
        ASF_DEMUX_CHECK_CHILD_GUID_WHOLE,
        ASF_DEMUX_CHECK_CHILD_SIZE_WHOLE,
        ASF_DEMUX_CHECK_SUB_PAYLOADS_END,
        ASF_DEMUX_CHECK_SUB_PAYLOADS_END_AT_PADDING,
        ASF_DEMUX_CHECK_SINGLE_PAYLOAD_END,
        ASF_DEMUX_CHECK_EXTENDED_CONTENT_ENCRYPTION_SIZE,
        ASF_DEMUX_CHECK_EXTENDED_STREAM_PROPERTIES_END,
        ASF_DEMUX_CHECK_PAYLOADS_IN_PACKET,
        ASF_DEMUX_CHECK_POSITION_IN_FILE, // a call's check, tested on its own below
        // a call's check, tested with the index construction
        ASF_DEMUX_CHECK_INDEX_CONSTRUCTION_STARTED,
    };
    std::set<int> in_table;
    for (const Row &r : all_rows())
        in_table.insert(r.want.check);
    for (asf_demux_check_t c : unreachable)
        EXPECT_EQ(in_table.count(c), 0u) << c;
    // Every value of the enum from the public header, by phase.
    const int ranges[][2] = {{101, 105}, {201, 222}, {301, 328}, {401, 403}, {501, 502}};
    size_t all = 0;
    for (const auto &range : ranges)
        for (int c = range[0]; c <= range[1]; c++)
            all++;
    EXPECT_EQ(in_table.size() + std::size(unreachable), all);
}

// ---------------------------------------------------------------------------
// The callback itself
// ---------------------------------------------------------------------------

struct Seen {
    int calls = 0;
    void *user_data = nullptr;
    asf_demux_check_t check{};
};

void remember(void *user_data, asf_demux_check_t check, const char *, int32_t, const char *,
              uint64_t, uint32_t, asf_demux_next_t)
{
    Seen *seen = static_cast<Seen *>(user_data);
    seen->calls++;
    seen->user_data = user_data;
    seen->check = check;
}

// A record of its own, with user_data the caller's and no other callback.
struct Record {
    std::vector<uint64_t> storage = std::vector<uint64_t>((asf_demux_state_t_getsize() + 7) / 8);
    asf_demux_state_t *state()
    {
        return reinterpret_cast<asf_demux_state_t *>(storage.data());
    }
};

const Bytes k_not_a_header = concat({data_object_head(k_data_fields, 0)});

TEST(DiagnosticCallback, ReceivesTheRecordsUserData)
{
    Record r;
    Seen seen;
    ASSERT_EQ(asf_demux_init(r.state(), &seen), 0);
    ASSERT_EQ(asf_demux_set_diagnostic_callback(r.state(), remember), 0);
    StderrCapture capture;
    EXPECT_EQ(asf_demux(r.state(), k_not_a_header.data(), k_not_a_header.size()), -2);
    EXPECT_EQ(capture.text(), "");
    EXPECT_EQ(seen.calls, 1);
    EXPECT_EQ(seen.user_data, &seen);
    EXPECT_EQ(seen.check, ASF_DEMUX_CHECK_HEADER_GUID);
}

// asf_demux_init() clears the callback, and null gives the line back.
TEST(DiagnosticCallback, InitClearsItAndNullGivesTheLineBack)
{
    Record r;
    Seen seen;
    auto fault_text = [&r] {
        StderrCapture capture;
        EXPECT_EQ(asf_demux(r.state(), k_not_a_header.data(), k_not_a_header.size()), -2);
        return capture.text();
    };
    ASSERT_EQ(asf_demux_init(r.state(), &seen), 0);
    ASSERT_EQ(asf_demux_set_diagnostic_callback(r.state(), remember), 0);
    EXPECT_EQ(fault_text(), "");
    EXPECT_EQ(seen.calls, 1);

    ASSERT_EQ(asf_demux_init(r.state(), &seen), 0);
    const std::vector<std::string> after_init = lines_of(fault_text());
    ASSERT_EQ(after_init.size(), 1u);
    EXPECT_TRUE(is_diagnostic(after_init[0], "asf_header", "asf_demux_state->guid_match"));
    EXPECT_EQ(seen.calls, 1);

    ASSERT_EQ(asf_demux_set_diagnostic_callback(r.state(), remember), 0);
    EXPECT_EQ(fault_text(), "");
    EXPECT_EQ(seen.calls, 2);
    ASSERT_EQ(asf_demux_set_diagnostic_callback(r.state(), nullptr), 0);
    EXPECT_EQ(lines_of(fault_text()), after_init);
    EXPECT_EQ(seen.calls, 2);
}

TEST(DiagnosticCallback, NullArgumentsAreRefused)
{
    Record r;
    asf_demux_init(r.state(), nullptr);
    asf_demux_position_t p;
    EXPECT_EQ(asf_demux_set_diagnostic_callback(nullptr, remember), -1);
    EXPECT_EQ(asf_demux_get_position(nullptr, &p), -1);
    EXPECT_EQ(asf_demux_get_position(r.state(), nullptr), -1);
    // Outside any phase's data: no packet, no payload.
    ASSERT_EQ(asf_demux_get_position(r.state(), &p), 0);
    EXPECT_EQ(p.file_offset, 0u);
    EXPECT_EQ(p.packet_number, ASF_DEMUX_NO_PACKET);
    EXPECT_EQ(p.packet_offset, ASF_DEMUX_NO_OFFSET);
    EXPECT_EQ(p.payload_offset, ASF_DEMUX_NO_OFFSET);
    EXPECT_EQ(p.media_object_size, 0u);
}

// asf_demux_set_position_in_file() refuses a position past the File Size:
// one report at the position asked for, the call refused, the record
// unchanged; without a callback, the line.
TEST(DiagnosticCallback, APositionPastTheFileSizeIsRefused)
{
    FileProperties props = {};
    props.file_size = 5000;
    props.min_packet_size = props.max_packet_size = k_size;
    const Bytes header = header_object({file_properties(props)});
    struct Case {
        const char *name;
        bool header_read;
        uint64_t position;
    } cases[] = {{"before the header", false, 1},
                 {"past the File Size", true, 5001},
                 {"at the end of the offsets", true, UINT64_MAX}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        Harness h(0);
        if (c.header_read) {
            ASSERT_EQ(h.feed(header), -1);
        }
        h.take_reports();
        const Bytes before(reinterpret_cast<const uint8_t *>(h.state()),
                           reinterpret_cast<const uint8_t *>(h.state()) +
                               sizeof(asf_demux_state_t));
        std::string text;
        {
            StderrCapture capture;
            asf_demux_set_position_in_file(h.state(), c.position);
            text = capture.text();
        }
        EXPECT_EQ(text, "");
        const std::vector<Report> reports = h.take_reports();
        ASSERT_EQ(reports.size(), 1u);
        const Report &got = reports[0];
        EXPECT_EQ(got.check, ASF_DEMUX_CHECK_POSITION_IN_FILE);
        EXPECT_EQ(got.unit, "asf_file");
        EXPECT_EQ(got.condition, "position_in_file<=asf_demux_state->File_Size");
        EXPECT_EQ(got.file_offset, c.position);
        EXPECT_EQ(got.packet, ASF_DEMUX_NO_PACKET);
        EXPECT_EQ(got.next, ASF_DEMUX_CALL_REFUSED);
        EXPECT_TRUE(Bytes(reinterpret_cast<const uint8_t *>(h.state()),
                          reinterpret_cast<const uint8_t *>(h.state()) +
                              sizeof(asf_demux_state_t)) == before);

        asf_demux_set_diagnostic_callback(h.state(), nullptr);
        {
            StderrCapture capture;
            asf_demux_set_position_in_file(h.state(), c.position);
            text = capture.text();
        }
        EXPECT_EQ(text, line_of(got) + "\n");
    }
}

// ---------------------------------------------------------------------------
// Two records on two threads
// ---------------------------------------------------------------------------

// A file of damaged packets, every other packet good, and the reports it
// must give: damages from+step*k of the list.
struct DamagedFile {
    Bytes file;
    std::vector<Expected> want;
};

DamagedFile damaged_file(uint8_t seed, size_t from, size_t step)
{
    const std::vector<Damage> all = damages(seed);
    FileSpec f;
    f.packet_size = k_size;
    std::vector<std::pair<uint32_t, const Damage *>> placed;
    for (size_t k = from; k < all.size(); k += step) {
        f.packets.push_back(packet_of_size(plain_packet(seed, k_size)));
        placed.push_back({static_cast<uint32_t>(f.packets.size()), &all[k]});
        f.packets.push_back(packet_of_size(all[k].packet));
    }
    f.after = two_entry_index();
    DamagedFile d;
    d.file = minimal_file(f);
    for (const auto &p : placed)
        d.want.push_back(
            packet_fault(d.file, p.first, p.second->check, p.second->condition, p.second->at));
    return d;
}

// The reports of one pass over the file in buffers of chunk bytes after
// the header; empty when they are the wanted ones, else what differs.
std::string pass(const DamagedFile &d, size_t chunk)
{
    Harness h;
    h.feed_chunks(d.file, static_cast<size_t>(header_size_of(d.file)), chunk);
    const std::vector<Report> &got = h.reports();
    if (got.size() != d.want.size())
        return std::to_string(got.size()) + " reports, not " + std::to_string(d.want.size());
    for (size_t i = 0; i < got.size(); i++) {
        const Expected &w = d.want[i];
        if (got[i].check != w.check || got[i].condition != w.condition ||
            got[i].file_offset != w.offset || got[i].packet != w.packet || got[i].next != w.next ||
            got[i].position.packet_offset != w.packet_offset)
            return "report " + std::to_string(i) + ": " + ::testing::PrintToString(got[i]);
    }
    return "";
}

TEST(DiagnosticThreads, EachRecordReceivesOnlyItsOwnFaults)
{
    // The even damages in one file, the odd ones in the other: other checks
    // at other offsets.
    const DamagedFile a = damaged_file(10, 0, 2), b = damaged_file(40, 1, 2);
    ASSERT_GT(a.want.size(), 5u);
    ASSERT_GT(b.want.size(), 5u);
    ASSERT_EQ(pass(a, 65536), "");
    ASSERT_EQ(pass(b, 65536), "");

    const size_t chunks[] = {65536, 188, 7, 1316, 61, 4096};
    constexpr int k_passes = 400;
    std::atomic<int> ready{0};
    auto worker = [&](const DamagedFile *d, std::vector<std::string> *failures) {
        ready++;
        while (ready.load() < 2) {
        }
        for (int i = 0; i < k_passes; i++) {
            const size_t chunk = chunks[static_cast<size_t>(i) % std::size(chunks)];
            std::string f = pass(*d, chunk);
            if (!f.empty())
                failures->push_back("buffers of " + std::to_string(chunk) + ": " + f);
        }
    };
    std::vector<std::string> failures_a, failures_b;
    std::thread ta(worker, &a, &failures_a), tb(worker, &b, &failures_b);
    ta.join();
    tb.join();
    EXPECT_EQ(failures_a, std::vector<std::string>{});
    EXPECT_EQ(failures_b, std::vector<std::string>{});
}

} // namespace
