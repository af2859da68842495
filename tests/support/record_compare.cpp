// Two records compared field by field, for messages that name what differs.
#include "record_compare.h"

#include <cstddef>
#include <cstring>
#include <sstream>

namespace asf_test
{

namespace
{
// Ties a member's printable name to its byte offset, so that a differing byte can be traced back
// to a name.
struct Field {
    const char *name;
    size_t offset;
};
} // namespace

// clang-format off
#define ASF_FIELD(f) {#f, offsetof(asf_demux_state_t, f)}
// The order here is free, since the lookup goes by offset. A member left out gets no name of its
// own: a difference in it is reported under the nearest listed member before it.
static const Field k_fields[] = {
    ASF_FIELD(user_data), ASF_FIELD(Object_Size), ASF_FIELD(File_ID), ASF_FIELD(File_Size),
    ASF_FIELD(Data_Packets_Count), ASF_FIELD(Preroll), ASF_FIELD(Minimum_Data_Packet_Size),
    ASF_FIELD(Maximum_Data_Packet_Size), ASF_FIELD(Broadcast_Flag), ASF_FIELD(Seekable_Flag),
    ASF_FIELD(Creation_Date), ASF_FIELD(Play_Duration), ASF_FIELD(Send_Duration),
    ASF_FIELD(File_Properties_Flags), ASF_FIELD(Maximum_Bitrate),
    ASF_FIELD(Exclusion_Type_Bitrate), ASF_FIELD(Stream_Numbers_Count),
    ASF_FIELD(Record_Stream_Number), ASF_FIELD(Bitrate_Records_Count),
    ASF_FIELD(Average_Bitrate), ASF_FIELD(Stream_Type), ASF_FIELD(Type_Specific_Data_Length),
    ASF_FIELD(Error_Correction_Data_Length), ASF_FIELD(Stream_Properties_Flags),
    ASF_FIELD(Codec_ID), ASF_FIELD(Number_of_Channels), ASF_FIELD(Samples_Per_Second),
    ASF_FIELD(Average_Number_of_Bytes_Per_Second), ASF_FIELD(Block_Alignment),
    ASF_FIELD(Bits_Per_Sample), ASF_FIELD(Codec_Specific_Data_Size), ASF_FIELD(Format_Data_Size),
    ASF_FIELD(Image_Width), ASF_FIELD(Image_Height), ASF_FIELD(Compression_ID),
    ASF_FIELD(Error_Correction_Flags), ASF_FIELD(Length_Type_Flags), ASF_FIELD(start_of_packet),
    ASF_FIELD(Property_Flags), ASF_FIELD(Packet_Length), ASF_FIELD(Packet_Length_InStream),
    ASF_FIELD(Payload_Flags), ASF_FIELD(Stream_Number), ASF_FIELD(Media_Object_Number),
    ASF_FIELD(Offset_Into_Media_Object), ASF_FIELD(Media_Object_Size), ASF_FIELD(Presentation_Time),
    ASF_FIELD(presentation_time_valid), ASF_FIELD(Key_Frame), ASF_FIELD(Replicated_Data_Length),
    ASF_FIELD(replicated_data_read), ASF_FIELD(Presentation_Time_Delta),
    ASF_FIELD(Payload_Length), ASF_FIELD(Sub_Payload_Data_Length),
    ASF_FIELD(start_of_sub_payload_data), ASF_FIELD(Padding_Length), ASF_FIELD(resync_length),
    ASF_FIELD(Index_Entry_Time_Interval), ASF_FIELD(Maximum_Packet_Count),
    ASF_FIELD(Index_Entries_Count), ASF_FIELD(Packet_Number), ASF_FIELD(Packet_Count),
    ASF_FIELD(bitrate_mutual_exclusion_count), ASF_FIELD(simple_index_count), ASF_FIELD(buffer),
    ASF_FIELD(buffer_size), ASF_FIELD(position_in_buffer), ASF_FIELD(position_in_object),
    ASF_FIELD(position_in_file), ASF_FIELD(padding_bytes_left), ASF_FIELD(padding_position),
    ASF_FIELD(header_extension_start), ASF_FIELD(header_extension_size), ASF_FIELD(parse_state),
    ASF_FIELD(sub_parse_state), ASF_FIELD(bytes_left), ASF_FIELD(current_guid),
    ASF_FIELD(item_index), ASF_FIELD(payload_index), ASF_FIELD(guid_match),
    ASF_FIELD(streaming_behavior), ASF_FIELD(header_objects_size), ASF_FIELD(data_objects_size),
    ASF_FIELD(Description_Records_Count), ASF_FIELD(description_record_index),
    ASF_FIELD(Metadata_Stream_Number), ASF_FIELD(Name_Length), ASF_FIELD(Data_Type),
    ASF_FIELD(Data_Length), ASF_FIELD(AspectRatioX), ASF_FIELD(AspectRatioY),
    ASF_FIELD(extension_index), ASF_FIELD(extension_data_size), ASF_FIELD(stream_extensions),
    ASF_FIELD(callbacks), ASF_FIELD(diagnostic_cb), ASF_FIELD(pending_fault),
};
#undef ASF_FIELD
// clang-format on

// The field a byte of the record belongs to (or the padding after it).
static const char *field_at(size_t offset)
{
    // Returned only when no listed field begins at or before the offset.
    const char *name = "(start)";
    // Starting at 0, together with the >= below, lets a field at offset 0 be chosen.
    size_t best = 0;
    for (const Field &f : k_fields)
        if (f.offset <= offset && f.offset >= best) {
            // The greatest offset not past the byte wins. With fields at 8 and 16, byte 13 gives
            // the one at 8 and byte 16 the one at 16.
            best = f.offset;
            name = f.name;
        }
    return name;
}

// The record without user_data and, for SAME_FILE, without the fields that
// describe the call.
static asf_demux_state_t comparable(const asf_demux_state_t *s, Compare how)
{
    asf_demux_state_t c;
    // Copying raw bytes leaves the caller's record untouched. Pointers are copied as they stand,
    // so later comparisons see addresses, not what they point to.
    std::memcpy(&c, s, sizeof c);
    c.user_data = nullptr;
    // The fast paths' own memory of packet layouts, which the reference
    // build never sets.
    std::memset(&c.known_layout, 0, sizeof c.known_layout);
    // Both records pass through here, so whatever is cleared compares equal. Another member that
    // only the fast paths set would have to be cleared too, or it would count as a difference.
    c.known_layout_set = 0;
    std::memset(&c.known_payloads_layouts, 0, sizeof c.known_payloads_layouts);
    c.known_payloads_layouts_set = 0;
    c.known_payloads_layout_next = 0;
    c.known_layout_missed = 0;
    c.packet_abandoned = 0;
    c.known_cut_pending = 0;
    c.known_cut_tail = 0;
    c.known_layout_fields_held = 0;
    // Under SAME_BUFFERS these stay, and buffer is compared as an address: two runs agree only if
    // they were handed the same memory, not merely equal bytes.
    if (how == SAME_FILE) {
        c.buffer = nullptr;
        c.buffer_size = 0;
        c.position_in_buffer = 0;
    }
    return c;
}

// Empty when the two records agree, else the fields that differ.
std::string record_difference(const asf_demux_state_t *got, const asf_demux_state_t *want,
                              Compare how)
{
    asf_demux_state_t g = comparable(got, how), w = comparable(want, how);
    // Compares whole objects, including members that k_fields does not list.
    if (std::memcmp(&g, &w, sizeof g) == 0)
        return "";
    const unsigned char *a = reinterpret_cast<const unsigned char *>(&g);
    const unsigned char *b = reinterpret_cast<const unsigned char *>(&w);
    std::string out;
    // Comparing pointers is enough to tell fields apart, because field_at returns the name pointer
    // held in k_fields. Offsets rise through the loop, so all differing bytes of one field come
    // together and its name is added once, even when four of its bytes differ.
    const char *last = nullptr;
    for (size_t i = 0; i < sizeof g; i++)
        if (a[i] != b[i] && field_at(i) != last) {
            last = field_at(i);
            out += std::string(out.empty() ? "" : ", ") + last;
        }
    if (!out.empty()) {
        // The parser's place is added whether or not it differs, got before want, as in "Preroll
        // (parse_state 3 / 3, bytes_left 10 / 10)". Neither value is touched by the clearing
        // above, so both are the records' own.
        std::ostringstream m;
        m << out << " (parse_state " << g.parse_state << " / " << w.parse_state << ", bytes_left "
          << g.bytes_left << " / " << w.bytes_left << ")";
        out = m.str();
    }
    return out;
}

} // namespace asf_test
