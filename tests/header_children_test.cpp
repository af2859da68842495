// The header children that describe the file and its streams: File
// Properties, Stream Bitrate Properties, Bitrate Mutual Exclusion, Stream
// Properties (audio, video, binary and other media) and Extended Stream
// Properties with its payload-extension registry. Each object is wrapped in
// a hand-built Header Object, fed through asf_demux in one buffer, and
// observed through the callback events, the record and the faults reported.
#include "header_child_walk.h"

#include <gtest/gtest.h>

#include <array>
#include <cstddef>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

using namespace asf_test;

namespace
{

// The text of the check that stops a field from being read beyond the end of its object. The tests
// that expect a report from it pass this string as the condition, so rewording the expression in
// the demuxer means changing it here as well.
const char k_field_past_end[] =
    "length <= asf_demux_state->object_end - asf_demux_state->position_in_object";

// ---------------------------------------------------------------------------
// File Properties Object
// ---------------------------------------------------------------------------

Bytes bitrate_object(const std::vector<std::pair<uint16_t, uint32_t>> &records);

// Gives the fields distinct values, so that two fields swapped in decoding change the event line.
// The minimum and maximum packet sizes are the exception: both are 3200, and
// SecondObjectOverwritesTheFirst tells them apart by raising the maximum to 4800.
FileProperties sample_file_properties(uint32_t flags)
{
    FileProperties p;
    p.file_size = 1000001;
    p.creation_date = 2000002;
    p.data_packets_count = 3003;
    p.play_duration = 4000004;
    p.send_duration = 5000005;
    p.preroll = 3100;
    p.flags = flags;
    p.min_packet_size = 3200;
    p.max_packet_size = 3200;
    p.max_bitrate = 64000;
    return p;
}

// Builds the line the file callback should leave for sample_file_properties. The numbers repeat
// the ones set there, so the two functions must change together. With cleared set, the size,
// creation date, packet count and both durations are 0, while preroll, packet sizes and bitrate
// keep their values.
std::string file_event(bool cleared, unsigned broadcast, unsigned seekable)
{
    return std::string("file ") +
           (cleared ? "size=0 created=0 packets=0 play=0 send=0"
                    : "size=1000001 created=2000002 packets=3003 play=4000004 send=5000005") +
           " preroll=3100 min=3200 max=3200 bitrate=64000 broadcast=" + std::to_string(broadcast) +
           " seekable=" + std::to_string(seekable);
}

// One value of the flags field and the two bits that should come out of it: bit 0 is broadcast,
// bit 1 is seekable.
struct FlagsCase {
    uint32_t flags;
    unsigned broadcast;
    unsigned seekable;
};

TEST(FileProperties, FlagsSelectBroadcastAndSeekableAndBroadcastClearsTheFileFigures)
{
    // The first four rows cover each combination of the two low bits. 0xFFFFFFFC sets every bit
    // except those two and must give 0 and 0; 0x80000001 adds the top bit to broadcast and must
    // read like 0x1.
    const FlagsCase cases[] = {
        {0x0, 0, 0},        {0x1, 1, 0},        {0x2, 0, 1},
        {0x3, 1, 1},        {0xFFFFFFFC, 0, 0}, // higher bits change nothing
        {0x80000001, 1, 0},
    };
    for (const FlagsCase &c : cases) {
        SCOPED_TRACE("flags " + hex8(c.flags));
        Walk w = walk(in_header({file_properties(sample_file_properties(c.flags))}));
        expect_complete(w);
        // Broadcast alone decides the clearing; seekable has no part in it. Flags 0x3 therefore
        // give zeroed figures with seekable=1, and flags 0x2 leave the figures as they were sent.
        bool cleared = c.broadcast != 0;
        EXPECT_EQ(w.events, std::vector<std::string>{file_event(cleared, c.broadcast, c.seekable)});

        const asf_demux_state_t *s = w.st();
        // The record keeps the flags field whole, with the higher bits that change nothing else,
        // beside the two bits taken from it.
        EXPECT_EQ(s->File_Properties_Flags, c.flags);
        EXPECT_EQ(s->Broadcast_Flag, c.broadcast);
        EXPECT_EQ(s->Seekable_Flag, c.seekable);
        EXPECT_EQ(s->File_Size, cleared ? 0u : 1000001u);
        EXPECT_EQ(s->Creation_Date, cleared ? 0u : 2000002u);
        EXPECT_EQ(s->Data_Packets_Count, cleared ? 0u : 3003u);
        EXPECT_EQ(s->Play_Duration, cleared ? 0u : 4000004u);
        EXPECT_EQ(s->Send_Duration, cleared ? 0u : 5000005u);
        EXPECT_EQ(s->Preroll, 3100u);
        EXPECT_EQ(s->Minimum_Data_Packet_Size, 3200u);
        EXPECT_EQ(s->Maximum_Data_Packet_Size, 3200u);
        EXPECT_EQ(s->Maximum_Bitrate, 64000u);
        // The accessor must agree with the maximum packet size held in the record, and broadcast
        // must not clear it.
        EXPECT_EQ(asf_demux_get_max_packet_size_info(w.st()), 3200u);
    }
}

// Bytes after the last field (a newer version of the object, reserved bytes)
// are skipped: the walk goes on at the declared end.
TEST(FileProperties, ObjectLongerThanItsFieldsIsReadAndTheRestSkipped)
{
    Bytes fp = file_properties(sample_file_properties(0x2));
    // The object is 104 bytes: a 24-byte object header and 80 bytes of fields. Eight filler bytes
    // bring it to 112. with_size changes the declared size and leaves the length of the buffer
    // alone, so the filler has to be appended separately.
    Bytes longer = concat({with_size(fp, 112), Bytes(8, 0xEE)});
    // The bitrate object behind the filler proves where the walk resumes. Had it gone on at byte
    // 104 instead of 112, the 0xEE bytes would have been taken for the next object's header and
    // the bitrate event would be missing.
    Walk w = walk(in_header({longer, bitrate_object({{1, 64000}})}));
    expect_complete(w);
    EXPECT_EQ(w.events, (std::vector<std::string>{file_event(false, 0, 1),
                                                  "bitrate stream=1 average=64000"}));
}

TEST(FileProperties, SecondObjectOverwritesTheFirst)
{
    // The second object differs in flags, preroll and maximum packet size, so a value left over
    // from the first would show. Its broadcast flag also has to replace the size 1000001 already
    // in the record with 0.
    FileProperties second = sample_file_properties(0x1);
    second.preroll = 5000;
    second.max_packet_size = 4800;
    Walk w =
        walk(in_header({file_properties(sample_file_properties(0x2)), file_properties(second)}));
    expect_complete(w);
    ASSERT_EQ(w.events.size(), 2u);
    EXPECT_EQ(w.events[0], file_event(false, 0, 1));
    EXPECT_EQ(w.events[1], "file size=0 created=0 packets=0 play=0 send=0 preroll=5000 min=3200 "
                           "max=4800 bitrate=64000 broadcast=1 seekable=0");
    EXPECT_EQ(w.st()->Preroll, 5000u);
    EXPECT_EQ(w.st()->Maximum_Data_Packet_Size, 4800u);
    EXPECT_EQ(w.st()->File_Size, 0u);
}

// ---------------------------------------------------------------------------
// Stream Bitrate Properties and Bitrate Mutual Exclusion Objects
// ---------------------------------------------------------------------------

Bytes bitrate_object(const std::vector<std::pair<uint16_t, uint32_t>> &records)
{
    // The layout is a u16 count followed by six bytes per record, a u16 with the stream number and
    // a u32 bitrate. One record makes 24 + 2 + 6 = 32 bytes. The count always matches the records
    // given, so a test that wants a wrong count has to cut the finished object.
    Builder b;
    b.u16(records.size());
    for (const auto &r : records)
        b.u16(r.first).u32(r.second);
    return object(guids::stream_bitrate_properties, b);
}

// The layout is the exclusion type's GUID, a u16 count and a u16 per stream. Without streams that
// is 24 + 16 + 2 = 42 bytes.
Bytes exclusion_object(const std::string &type, const std::vector<uint16_t> &streams)
{
    Builder b;
    b.guid(type).u16(streams.size());
    for (uint16_t s : streams)
        b.u16(s);
    return object(guids::bitrate_mutual_exclusion, b);
}

TEST(StreamBitrateProperties, EachRecordIsReportedWithItsSevenBitStreamNumber)
{
    // The stream number is the low seven bits of the u16: 0xFF82 & 0x7F is 2, so the nine higher
    // bits must not reach the callback. 0x007F is the largest number that fits, 127.
    Walk w = walk(in_header({bitrate_object({{0x0001, 64000}, {0xFF82, 128000}, {0x007F, 5}})}));
    expect_complete(w);
    EXPECT_EQ(w.events, (std::vector<std::string>{"bitrate stream=1 average=64000",
                                                  "bitrate stream=2 average=128000",
                                                  "bitrate stream=127 average=5"}));
    // The record has room for one stream number and one bitrate, so after the walk it holds those
    // of the last record, next to the count of three.
    EXPECT_EQ(w.st()->Bitrate_Records_Count, 3u);
    EXPECT_EQ(w.st()->Record_Stream_Number, 127u);
    EXPECT_EQ(w.st()->Average_Bitrate, 5u);
}

TEST(StreamBitrateProperties, NoRecordsNoCallback)
{
    Bytes empty = bitrate_object({});
    // 26 bytes are the object header and the count, which shows that the object is well formed and
    // that the silence comes from a count of 0.
    ASSERT_EQ(empty.size(), 26u);
    Walk w = walk(in_header({empty}));
    expect_complete(w);
    EXPECT_TRUE(w.events.empty());
}

TEST(StreamBitrateProperties, BytesAfterTheRecordsAreSkippedAndRecordsPastTheObjectCostIt)
{
    Bytes b = bitrate_object({{1, 64000}});
    // The declared size becomes 34 for an object whose count and single record end at 32. The two
    // spare bytes must be passed over before the next object is read.
    Bytes longer = concat({with_size(b, b.size() + 2), Bytes(2, 0)});
    Walk w = walk(in_header({longer, bitrate_object({{2, 32000}})}));
    expect_complete(w);
    EXPECT_EQ(w.events, (std::vector<std::string>{"bitrate stream=1 average=64000",
                                                  "bitrate stream=2 average=32000"}));

    // A count of two records in an object that holds one: the record read
    // stays told, the object is passed over, and the next one is read.
    Bytes shorter = with_size(bitrate_object({{1, 64000}, {2, 32000}}), b.size());
    // Two records would take 38 bytes. The buffer is cut to the declared 32 so that the next
    // object starts where this one claims to end; otherwise the six leftover bytes would be read
    // as the start of an object header.
    shorter.resize(b.size());
    Walk f = walk(in_header({shorter, bitrate_object({{3, 16000}})}));
    expect_complete_after(f, k_field_past_end, ASF_DEMUX_OBJECT_SKIPPED);
    // The record that does not fit is noticed when its first field is about to be read. The last
    // byte consumed is then the object's own last one, at 32 - 1 from its start, and that is the
    // offset reported.
    EXPECT_EQ(f.reports[0].file_offset, k_first_child + b.size() - 1);
    EXPECT_EQ(f.events, (std::vector<std::string>{"bitrate stream=1 average=64000",
                                                  "bitrate stream=3 average=16000"}));
}

TEST(BitrateMutualExclusion, ObjectsCountUpAndAnyExclusionTypeIsAccepted)
{
    Bytes none = exclusion_object(guids::mutex_bitrate, {});
    ASSERT_EQ(none.size(), 42u);
    // The second stream entry, 0x0182, loses its higher bits just as in the bitrate records and is
    // reported as stream 2. The object with the unknown type is read like the others and differs
    // only in bitrate=0.
    Walk w = walk(in_header({exclusion_object(guids::mutex_bitrate, {1, 0x0182}),
                             exclusion_object(guids::unknown, {3}), none,
                             exclusion_object(guids::mutex_bitrate, {4})}));
    expect_complete(w);
    EXPECT_EQ(w.events,
              (std::vector<std::string>{"exclusion count=0 numbers=2 bitrate=1 stream=1",
                                        "exclusion count=0 numbers=2 bitrate=1 stream=2",
                                        "exclusion count=1 numbers=1 bitrate=0 stream=3",
                                        // the object with no entries was counted all the same
                                        "exclusion count=3 numbers=1 bitrate=1 stream=4"}));
    // The events carry the index of the object, from 0 to 3. The record holds the number of
    // objects read, one more than the last index, because the object without entries counts too.
    EXPECT_EQ(w.st()->bitrate_mutual_exclusion_count, 4u);
}

// A walk started again counts from 0 again: the file's first object is
// object 0 however often the header was walked.
TEST(BitrateMutualExclusion, AWalkStartedAgainCountsFromZero)
{
    // The exclusion object is read whole, then the walk fails on the object
    // after it (its Object Size runs past the Header Object) and is started
    // again.
    Bytes e = exclusion_object(guids::mutex_bitrate, {1});
    Bytes b = bitrate_object({{1, 64000}});
    // The second object declares 42 bytes but only 32 are there, so it reaches beyond the Header
    // Object that in_header closes around it.
    Bytes header = in_header({e, with_size(b, b.size() + 10)});

    // One harness is fed twice on purpose. The second walk then runs on the state the first one
    // left behind, which is where a counter that was not reset would show.
    Harness h;
    EXPECT_EQ(h.feed(header), -2);
    EXPECT_EQ(h.feed(header), -2);
    std::vector<std::string> lines = h.take_report_lines();
    // Two failed feeds must give two report lines, so the failure is told once per walk. The
    // second line is then checked to be the mismatch between the Header Object's position and its
    // size less the 24-byte object header.
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_TRUE(
        is_diagnostic(lines[1], "asf_header",
                      "asf_demux_state->position_in_object == asf_demux_state->Object_Size -24"))
        << lines[1];
    // Both exclusion lines say count=0, and there is no bitrate line: the oversized object is
    // refused before its record is handed out.
    EXPECT_EQ(h.events(),
              (std::vector<std::string>{"exclusion count=0 numbers=1 bitrate=1 stream=1",
                                        "exclusion count=0 numbers=1 bitrate=1 stream=1"}));
    // Without the reset the second walk would have left 2 here and count=1 in its event.
    EXPECT_EQ(h.state()->bitrate_mutual_exclusion_count, 1u);
}

// ---------------------------------------------------------------------------
// Stream Properties Object
// ---------------------------------------------------------------------------

// WAVEFORMATEX of every audio stream below.
Bytes audio_format(const Bytes &codec_data = {})
{
    // The codec id 0x161 appears as codec=353 in the event lines, which print it in decimal.
    // audio_event repeats these numbers and must follow any change made here.
    return waveformatex(0x161, 2, 44100, 16000, 743, 16, codec_data);
}

// Without codec data the callback gets a null pointer and zero lengths. With it, length and size
// are equal because the whole header arrives in one buffer and the data is handed out in one
// piece; the crc proves that they are the right bytes.
std::string audio_event(unsigned stream, const Bytes &codec_data = {})
{
    std::string e = "audio stream=" + std::to_string(stream) +
                    " codec=353 channels=2 rate=44100 bps=16000 align=743 bits=16";
    if (codec_data.empty())
        return e + " data=null length=0 size=0";
    std::string n = std::to_string(codec_data.size());
    return e + " data=set length=" + n + " size=" + n + " crc=" + crc_of(codec_data);
}

// The default of -1 keeps the bitmap header's size in step with the codec data, 40 plus its
// length. Any other value is written as given, which lets a case declare a size such as 39 that
// the structure cannot have.
Bytes video_format(const Bytes &codec_data = {}, int64_t bitmap_size = -1)
{
    return video_media(320, 240, "WMV2", codec_data, bitmap_size);
}

std::string video_event(unsigned stream, const Bytes &codec_data = {})
{
    // "WMV2" as a little-endian u32.
    std::string e =
        "video stream=" + std::to_string(stream) + " fourcc=32564d57 width=320 height=240";
    if (codec_data.empty())
        return e + " data=null length=0 size=0";
    std::string n = std::to_string(codec_data.size());
    return e + " data=set length=" + n + " size=" + n + " crc=" + crc_of(codec_data);
}

// Binary media type-specific data: the media types, the sample fields, the
// Format Type and the format data (Format Data Size as given, else its size).
Bytes binary_format(const std::string &format_type, const Bytes &format_data,
                    int64_t format_data_size = -1)
{
    Builder b;
    // The leading GUIDs name audio with an unknown subtype, whatever format the caller asks for.
    // The Format Type further on is therefore what decides between an audio event and an unknown
    // one.
    b.guid(guids::audio_media).guid(guids::unknown).u32(1).u32(0).u32(0);
    b.guid(format_type);
    b.u32(format_data_size < 0 ? format_data.size() : static_cast<uint64_t>(format_data_size));
    return b.bytes(format_data);
}

// The GUID is printed as the bytes that stand in the file, not as its text form. total and got are
// the same number because the data comes in a single piece.
std::string unknown_event(const std::string &name, const std::string &guid_text, const Bytes &data)
{
    return "unknown name=" + name + " guid=" + hex_of(guid_bytes(guid_text)) +
           " total=" + std::to_string(data.size()) + " got=" + std::to_string(data.size()) +
           " crc=" + crc_of(data);
}

// Builds the table for EachStreamTypeIsDecodedOrHandedOut. Each row has a name, the bytes of the
// header children, the events to expect and the condition of the report; some rows add the offset
// of the report and how the walk goes on after it.
std::vector<ObjectCase> stream_cases()
{
    // The pieces of data differ in length or in pattern seed, so the lengths and checksums in the
    // events show which piece was handed out.
    const Bytes codec10 = pattern(10, 0xA0);
    const Bytes codec8 = pattern(8, 0xB0);
    const Bytes format6 = pattern(6, 0xC0);
    const Bytes data5 = pattern(5, 0xD0);
    const Bytes data3 = pattern(3, 0xE0);
    // Covers flag bits 7 to 14. 0x0081 >> 7 is 1 and 0x4001 >> 7 is 128, so both are refused.
    // 0x8005 >> 7 is 256, which the mask turns into 0, so bit 15 passes and the low bits still
    // give stream 5.
    const std::string flags_check = "((asf_demux_state->Stream_Properties_Flags >> 7) & 255) == 0";

    Bytes short_format_16 = video_format();
    // Width and height take four bytes each and one more byte follows, which puts this field at
    // offset 9. It now claims 0x1234 = 4660 bytes where 40 follow; the event must stay the same,
    // as the size is taken from the bitmap header itself.
    short_format_16[9] = 0x34; // the video header's own u16 Format Data Size
    short_format_16[10] = 0x12;

    Bytes audio = stream_properties(guids::audio_media, 1, audio_format());
    // A 24-byte object header and 53 bytes of content make 77, one short of the 78 that the fixed
    // fields need.
    Bytes size77 = object_with_size(guids::stream_properties, 77, Bytes(53, 0));

    // Rows with a second stream behind the tested one prove that the walk finds the next object.
    // The flag rows carry a sound audio format and still expect no event, as the flags are checked
    // before the format is read. Their offset is the last byte of the flags: 24 bytes of object
    // header, two GUIDs, an eight-byte time offset and two four-byte lengths put the field at 72
    // and 73. The size check already fails at the last header byte, 23.
    return {
        {"audio_without_codec_data", audio, {audio_event(1)}, ""},
        {"audio_with_codec_data",
         stream_properties(guids::audio_media, 1, audio_format(codec10)),
         {audio_event(1, codec10)},
         ""},
        // The type-specific data ends where its length says: the bytes after
        // the structure are skipped.
        {"audio_type_specific_length_beyond_its_structure",
         stream_properties(guids::audio_media, 1, concat({audio_format(codec10), Bytes(2, 0)})),
         {audio_event(1, codec10)},
         ""},
        {"audio_error_correction_data_skipped",
         stream_properties(guids::audio_media, 1, audio_format(), pattern(8, 1)),
         {audio_event(1)},
         ""},
        // Bytes after the error correction data (reserved bytes, a newer
        // version of the object) are skipped: the next child is read.
        {"bytes_after_the_error_correction_data_skipped",
         concat({with_size(audio, audio.size() + 4), Bytes(4, 0xEE),
                 stream_properties(guids::video_media, 2, video_format())}),
         {audio_event(1), video_event(2)},
         ""},
        {"video_bitmap_header_40",
         stream_properties(guids::video_media, 2, video_format()),
         {video_event(2)},
         ""},
        {"video_bitmap_header_48",
         stream_properties(guids::video_media, 2, video_format(codec8)),
         {video_event(2, codec8)},
         ""},
        {"video_16_bit_format_data_size_ignored",
         stream_properties(guids::video_media, 2, short_format_16),
         {video_event(2)},
         ""},
        // A bitmap header smaller than itself would make the codec data
        // length wrap; the bytes that follow (here a second audio stream)
        // must not be handed out as codec data. The stream is described
        // without codec data, after one line, and the walk goes on.
        {"video_bitmap_header_39",
         concat({stream_properties(guids::video_media, 2, video_format({}, 39)), audio}),
         {video_event(2), audio_event(1)},
         "asf_demux_state->Format_Data_Size >= 40",
         -1,
         ASF_DEMUX_GOES_ON},
        {"video_bitmap_header_0",
         concat({stream_properties(guids::video_media, 2, video_format({}, 0)), audio}),
         {video_event(2), audio_event(1)},
         "asf_demux_state->Format_Data_Size >= 40",
         -1,
         ASF_DEMUX_GOES_ON},
        {"binary_media_as_waveformatex",
         stream_properties(guids::binary_media, 3,
                           binary_format(guids::format_waveformatex, audio_format(codec10))),
         {audio_event(3, codec10)},
         ""},
        {"binary_media_other_format",
         stream_properties(guids::binary_media, 3, binary_format(guids::unknown, format6)),
         {unknown_event("Format Type", guids::unknown, format6)},
         ""},
        // Format Data Size 0 is no structure at all, whatever the Format Type.
        {"binary_media_format_data_size_0",
         stream_properties(guids::binary_media, 3, binary_format(guids::format_waveformatex, {})),
         {},
         ""},
        {"unknown_stream_type",
         stream_properties(guids::unknown, 4, data5),
         {unknown_event("Stream Type", guids::unknown, data5)},
         ""},
        {"command_media",
         stream_properties(guids::command_media, 4, data3),
         {unknown_event("Stream Type", guids::command_media, data3)},
         ""},
        {"command_media_without_type_specific_data",
         stream_properties(guids::command_media, 4, {}),
         {},
         ""},
        {"flags_bit_15_accepted",
         stream_properties(guids::audio_media, 0x8005, audio_format()),
         {audio_event(5)},
         ""},
        {"flags_bit_7",
         stream_properties(guids::audio_media, 0x0081, audio_format()),
         {},
         flags_check,
         static_cast<int64_t>(k_first_child + 73)},
        {"flags_bit_14",
         stream_properties(guids::audio_media, 0x4001, audio_format()),
         {},
         flags_check,
         static_cast<int64_t>(k_first_child + 73)},
        {"object_size_77", size77, {}, "Size >= 78", static_cast<int64_t>(k_first_child + 23)},
    };
}

TEST(StreamProperties, EachStreamTypeIsDecodedOrHandedOut)
{
    for (const ObjectCase &c : stream_cases())
        expect_object_case(c);
}

TEST(StreamProperties, RecordKeepsTheFieldsOfTheStreamsRead)
{
    // Audio comes first and video second, so the record shows which fields the two kinds share and
    // which survive from the earlier stream.
    Walk w =
        walk(in_header({stream_properties(guids::audio_media, 0x8001, audio_format(pattern(10, 0))),
                        stream_properties(guids::video_media, 2, video_format(pattern(8, 0)))}));
    expect_complete(w);
    const asf_demux_state_t *s = w.st();
    EXPECT_STREQ(s->Stream_Type.name, "Stream Type");
    // The stream type, flags and type-specific length are common to both kinds and must be those
    // of the video stream read last.
    EXPECT_EQ(Bytes(s->Stream_Type.guid, s->Stream_Type.guid + 16), guid_bytes(guids::video_media));
    EXPECT_EQ(s->Stream_Properties_Flags, 2u);
    // 51 is 11 bytes of video header plus a 40-byte bitmap header; the 8 bytes of codec data
    // follow.
    EXPECT_EQ(s->Type_Specific_Data_Length, 51u + 8u);
    // The audio fields are left from the first stream, since a video stream does not write them.
    // That includes the codec data size, 10 from the audio format and not 8 from the video.
    EXPECT_EQ(s->Codec_ID, 0x161u);
    EXPECT_EQ(s->Number_of_Channels, 2u);
    EXPECT_EQ(s->Samples_Per_Second, 44100u);
    EXPECT_EQ(s->Average_Number_of_Bytes_Per_Second, 16000u);
    EXPECT_EQ(s->Block_Alignment, 743u);
    EXPECT_EQ(s->Bits_Per_Sample, 16u);
    EXPECT_EQ(s->Codec_Specific_Data_Size, 10u);
    // The bitmap header's size counts the codec data as well: 40 + 8.
    EXPECT_EQ(s->Format_Data_Size, 48u);
    EXPECT_EQ(s->Image_Width, 320u);
    EXPECT_EQ(s->Image_Height, 240u);
    EXPECT_EQ(s->Compression_ID, 0x32564D57u);
}

// ---------------------------------------------------------------------------
// Extended Stream Properties Object and the payload-extension registry
// ---------------------------------------------------------------------------

std::string esp_without_names(uint16_t stream, uint16_t language)
{
    // An object without stream names still makes one call, with a null name. It says systems=0
    // even when extension systems follow, as in three_systems_one_unknown, where the count of 3
    // comes only with the later call.
    return "extended_stream stream=" + std::to_string(stream) +
           " language=" + std::to_string(language) +
           " names=0 name_index=0 name_language=0 name=null piece=0 name_length=0 systems=0 "
           "mask=0";
}

// The call for one stream name. Unlike the call without names, it already carries the number of
// systems, but the mask is 0 because the systems have not been read yet. The name is expected in
// one piece, so piece and name_length are the same.
std::string esp_name(uint16_t stream, uint16_t language, uint16_t names, uint16_t index,
                     uint16_t name_language, const Bytes &name, uint16_t systems)
{
    std::string n = std::to_string(name.size());
    return "extended_stream stream=" + std::to_string(stream) +
           " language=" + std::to_string(language) + " names=" + std::to_string(names) +
           " name_index=" + std::to_string(index) +
           " name_language=" + std::to_string(name_language) + " name=set piece=" + n +
           " name_length=" + n + " systems=" + std::to_string(systems) +
           " mask=0 bytes=" + hex_of(name);
}

// The closing call, made once the extension systems are read. The mask is the sum of the bits of
// the recognised systems, so a system listed twice is added twice: two pixel aspect ratios with
// bit 1 give 2. Unknown systems add nothing.
std::string esp_systems(uint16_t stream, uint16_t language, uint16_t names, uint16_t systems,
                        uint16_t mask)
{
    return "extended_stream stream=" + std::to_string(stream) +
           " language=" + std::to_string(language) + " names=" + std::to_string(names) +
           " name_index=0 name_language=0 name=null piece=0 name_length=0 systems=" +
           std::to_string(systems) + " mask=" + std::to_string(mask);
}

// What one stream's entry in the registry should hold. count is the number of systems the object
// declares and may exceed six, while sizes and bits are kept for the first six positions.
struct RegistryRecord {
    uint16_t count;
    std::vector<uint16_t> data_size; // positions 0 to count - 1 (at most six)
    std::array<uint16_t, 6> system_bit;
};

void expect_registry(const asf_demux_state_t *s, unsigned stream, const RegistryRecord &want)
{
    const asf_stream_extensions_t &r = s->stream_extensions[stream];
    EXPECT_EQ(r.count, want.count) << "stream " << stream;
    // Only the positions listed are compared, so a case may give fewer than six sizes. Listing
    // more than count, with zeros, also checks that nothing is left in the unused positions.
    for (size_t i = 0; i < want.data_size.size(); i++)
        EXPECT_EQ(r.data_size[i], want.data_size[i]) << "stream " << stream << " position " << i;
    for (size_t i = 0; i < 6; i++)
        EXPECT_EQ(r.system_bit[i], want.system_bit[i]) << "stream " << stream << " position " << i;
}

// Compares the entries of all streams byte by byte, so a write that lands in the wrong stream's
// entry is caught as well.
bool registry_is_zero(const asf_demux_state_t *s)
{
    static const asf_stream_extensions_t zero[ASF_MAX_STREAMS] = {};
    return std::memcmp(s->stream_extensions, zero, sizeof zero) == 0;
}

// One Header Extension Object and what it should cause. An empty condition means that the walk
// must finish without a report; otherwise the object is expected to be skipped after a report with
// that condition. Stream 0 is never a valid number, so it can stand for no registry check.
struct ExtendedCase {
    std::string name;
    std::vector<Bytes> children; // of the Header Extension Object
    std::vector<std::string> events;
    std::string condition;
    unsigned stream = 0; // registry record checked when not 0
    RegistryRecord registry{};
};

std::vector<ExtendedCase> extended_cases()
{
    // Each character takes two bytes and the terminator two more: 4 * 2 + 2 = 10. The terminator
    // counts in the name length the callback reports.
    const Bytes main = utf16("Main"); // 10 bytes
    const Bytes ab = utf16("ab");     // 6 bytes
    const Bytes x = utf16("x");       // 4 bytes
    const Bytes audio = stream_properties(guids::audio_media, 1, audio_format());

    Bytes esp =
        extended_stream_properties(1, 0, {}, {{guids::ext_sample_duration, 2, pattern(8, 0)}});
    // Object Size 4 short of the Extension System Info's end, where a
    // Padding Object begins.
    Bytes info_past_size = with_size(esp, esp.size() - 4);
    // with_size only rewrites the declared size, so the last four bytes are cut as well. The
    // system info still claims eight bytes, of which four are left before the padding starts.
    info_past_size.resize(esp.size() - 4);
    Bytes padding = object(guids::padding, Bytes(12, 0));

    // In first_name_empty the empty name makes no call, yet it keeps its place: the next one is
    // reported with index 1 of 2. In three_systems_one_unknown the unknown system also keeps its
    // position and its size of 0xFFFF, with bit 0, and the mask is 0x04 + 0x20 = 0x24. Objects
    // embedded behind the systems are walked after the closing call, so their events come last. In
    // the failing case the call without names has already been made when the info turns out too
    // long, so that one event stays.
    return {
        {"no_names_no_systems",
         {extended_stream_properties(5, 3, {}, {})},
         {esp_without_names(5, 3)},
         "",
         5,
         {0, {}, {0, 0, 0, 0, 0, 0}}},
        {"two_names",
         {extended_stream_properties(6, 1, {{2, main}, {3, ab}}, {})},
         {esp_name(6, 1, 2, 0, 2, main, 0), esp_name(6, 1, 2, 1, 3, ab, 0)},
         "",
         6,
         {0, {}, {0, 0, 0, 0, 0, 0}}},
        {"first_name_empty",
         {extended_stream_properties(7, 0, {{1, {}}, {2, x}}, {})},
         {esp_name(7, 0, 2, 1, 2, x, 0)},
         ""},
        {"three_systems_one_unknown",
         {extended_stream_properties(8, 0, {},
                                     {{guids::ext_timecode, 14, {}},
                                      {guids::unknown, 0xFFFF, pattern(5, 0)},
                                      {guids::ext_sample_duration, 2, {}}})},
         {esp_without_names(8, 0), esp_systems(8, 0, 0, 3, 0x0024)},
         "",
         8,
         {3, {14, 0xFFFF, 2}, {0x4, 0, 0x20, 0, 0, 0}}},
        {"pixel_aspect_ratio_twice",
         {extended_stream_properties(
             9, 0, {},
             {{guids::ext_pixel_aspect_ratio, 2, {}}, {guids::ext_pixel_aspect_ratio, 2, {}}})},
         {esp_without_names(9, 0), esp_systems(9, 0, 0, 2, 0x0002)},
         "",
         9,
         {2, {2, 2}, {1, 1, 0, 0, 0, 0}}},
        {"names_and_systems",
         {extended_stream_properties(10, 4, {{1, main}}, {{guids::ext_content_type, 0xFFFF, {}}})},
         {esp_name(10, 4, 1, 0, 1, main, 1), esp_systems(10, 4, 1, 1, 0x0010)},
         "",
         10,
         {1, {0xFFFF}, {0x10, 0, 0, 0, 0, 0}}},
        {"embedded_objects_after_call_c",
         {extended_stream_properties(1, 0, {}, {{guids::ext_sample_duration, 2, {}}},
                                     {audio, object(guids::unknown, pattern(3, 0x40))})},
         {esp_without_names(1, 0), esp_systems(1, 0, 0, 1, 0x0020), audio_event(1),
          unknown_event("Unknown", guids::unknown, pattern(3, 0x40))},
         "",
         1,
         {1, {2}, {0x20, 0, 0, 0, 0, 0}}},
        // The info is not read past the object's end, into the padding;
        // the object that fails registers nothing, and is passed over.
        {"extension_system_info_past_size",
         {info_past_size, padding},
         {esp_without_names(1, 0)},
         k_field_past_end,
         1,
         {0, {}, {0, 0, 0, 0, 0, 0}}},
    };
}

TEST(ExtendedStreamProperties, CallsAndRegistryPerObject)
{
    for (const ExtendedCase &c : extended_cases()) {
        SCOPED_TRACE(c.name);
        Walk w = walk(in_extension(c.children));
        if (c.condition.empty())
            expect_complete(w);
        else
            expect_complete_after(w, c.condition, ASF_DEMUX_OBJECT_SKIPPED);
        EXPECT_EQ(w.events, c.events);
        // The registry is read after the walk, so it shows what the whole header left behind,
        // including nothing at all for the object that failed.
        if (c.stream != 0)
            expect_registry(w.st(), c.stream, c.registry);
    }
}

TEST(ExtendedStreamProperties, ObjectSize87IsPassedOverUnread)
{
    Bytes esp = extended_stream_properties(1, 0, {}, {});
    // The fixed part is 88 bytes, a 24-byte object header and 64 bytes of fields. One byte is
    // dropped and the size lowered to match, so the short size is the one thing wrong.
    Bytes short_one = with_size(Bytes(esp.begin(), esp.end() - 1), 87);
    Walk w = walk(in_extension({short_one}));
    expect_complete_after(w, "Size >= 88", ASF_DEMUX_OBJECT_SKIPPED);
    EXPECT_TRUE(w.events.empty());
    // The report points at the last byte of the object header: the size is refused before any
    // field is read.
    EXPECT_EQ(w.reports[0].file_offset, k_first_extension_child + 23);
}

TEST(ExtendedStreamProperties, StreamNumberOutOfRangeWritesNothing)
{
    // The number is compared as a full u16 and not cut to seven bits as in the bitrate records.
    // 0x0101 is 257, and masking would have turned it into a valid stream 1.
    const std::pair<uint16_t, const char *> cases[] = {
        {0, "Stream_Number>0"}, {128, "Stream_Number<=127"}, {0x0101, "Stream_Number<=127"}};
    for (const auto &c : cases) {
        SCOPED_TRACE("stream number " + std::to_string(c.first));
        Walk w = walk(in_extension(
            {extended_stream_properties(c.first, 0, {}, {{guids::ext_timecode, 14, {}}})}));
        expect_complete_after(w, c.second, ASF_DEMUX_OBJECT_SKIPPED);
        EXPECT_TRUE(w.events.empty());
        // The number is the index into the registry, so it has to be checked before anything is
        // stored. The object carries a system precisely so that there would be something to write.
        EXPECT_TRUE(registry_is_zero(w.st()));
        // 48 bytes of times, rates and sizes stand between the object header and the two-byte
        // stream number; the report points at the second of those bytes.
        EXPECT_EQ(w.reports[0].file_offset, k_first_extension_child + 24 + 48 + 1);
    }
}

TEST(ExtendedStreamProperties, LastObjectOfAStreamWins)
{
    Walk w = walk(
        in_extension({extended_stream_properties(
                          3, 0, {}, {{guids::ext_timecode, 14, {}}, {guids::ext_file_name, 9, {}}}),
                      extended_stream_properties(3, 0, {}, {{guids::unknown, 4, {}}})}));
    expect_complete(w);
    // The later object's record replaces the earlier one whole.
    expect_registry(w.st(), 3, {1, {4, 0}, {0, 0, 0, 0, 0, 0}});
}

TEST(ExtendedStreamProperties, MoreThanSixSystemsStayInsideTheStreamsRecord)
{
    // Seven recognised systems and an unknown one: the six different kinds first, then the
    // timecode again in the seventh place, beyond the positions the entry can hold.
    const char *const all[] = {guids::ext_pixel_aspect_ratio, guids::ext_encryption_sample_id,
                               guids::ext_timecode,           guids::ext_file_name,
                               guids::ext_content_type,       guids::ext_sample_duration,
                               guids::ext_timecode,           guids::unknown};
    std::vector<ExtensionSystem> eight;
    for (uint16_t i = 0; i < 8; i++)
        eight.push_back({all[i], static_cast<uint16_t>(11 + i), {}});
    // Stream 4's record lies right after stream 3's.
    Bytes neighbour = extended_stream_properties(
        4, 0, {}, {{guids::ext_sample_duration, 2, {}}, {guids::ext_timecode, 14, {}}});
    // Stream 4 has to be read first. If it came after stream 3, its own object would rewrite the
    // entry and hide any damage done by the eight systems.
    Bytes header = in_extension({neighbour, extended_stream_properties(3, 0, {}, eight)});

    Walk w = walk(header);
    expect_complete(w);
    // Each of the two objects makes a call without names and a closing call, so the closing call
    // of stream 3 is event 3.
    ASSERT_EQ(w.events.size(), 4u);
    // Every recognised system counts in the mask, the seventh included.
    EXPECT_EQ(w.events[3], esp_systems(3, 0, 0, 8, 0x3F + 0x04));
    // The count stays at the declared 8 although only the first six sizes and bits are kept; 17
    // and 18 are stored nowhere.
    expect_registry(w.st(), 3, {8, {11, 12, 13, 14, 15, 16}, {0x1, 0x2, 0x4, 0x8, 0x10, 0x20}});
    expect_registry(w.st(), 4, {2, {2, 14, 0, 0, 0, 0}, {0x20, 0x4, 0, 0, 0, 0}});
    // The entry before stream 3's was never written and must still be zero.
    expect_registry(w.st(), 2, {0, {0, 0, 0, 0, 0, 0}, {0, 0, 0, 0, 0, 0}});
}

// ---------------------------------------------------------------------------
// A null callback slot: the same bytes consumed, the same record, the same
// result, and the other callbacks unchanged.
// ---------------------------------------------------------------------------

TEST(NullSlot, SameBytesSameRecordSameResult)
{
    // Used twice: as a child of its own, and embedded in an Extended Stream Properties Object,
    // where its audio event has to survive when the extended stream slot is null.
    Bytes audio = stream_properties(guids::audio_media, 1, audio_format(pattern(10, 0)));
    Bytes bad_end = bitrate_object({{1, 5}});
    // Each case names the callback slot to leave null and the word with which that callback's
    // event lines begin. The too_long cases put spare bytes behind the fields, since those must be
    // skipped whether or not anyone listens. A reader that advanced only when it had a callback to
    // serve would lose its place here.
    const std::vector<SlotCase> cases = {
        {"file_properties", in_header({file_properties(sample_file_properties(0x1))}),
         SLOT_FILE_PROPERTIES, "file"},
        {"file_properties_too_long",
         in_header(
             {concat({with_size(file_properties(sample_file_properties(0)), 112), Bytes(8, 0)})}),
         SLOT_FILE_PROPERTIES, "file"},
        {"stream_bitrate", in_header({bitrate_object({{1, 5}, {0x82, 6}})}), SLOT_STREAM_BITRATE,
         "bitrate"},
        {"stream_bitrate_too_long", in_header({concat({with_size(bad_end, 34), Bytes(2, 0)})}),
         SLOT_STREAM_BITRATE, "bitrate"},
        {"bitrate_exclusion", in_header({exclusion_object(guids::mutex_bitrate, {1, 2})}),
         SLOT_BITRATE_EXCLUSION, "exclusion"},
        {"audio", in_header({audio}), SLOT_AUDIO_MEDIA, "audio"},
        {"audio_too_long",
         in_header({stream_properties(guids::audio_media, 1,
                                      concat({audio_format(pattern(4, 0)), Bytes(3, 0)}))}),
         SLOT_AUDIO_MEDIA, "audio"},
        {"binary_waveformatex",
         in_header({stream_properties(guids::binary_media, 2,
                                      binary_format(guids::format_waveformatex, audio_format()))}),
         SLOT_AUDIO_MEDIA, "audio"},
        {"video",
         in_header({stream_properties(guids::video_media, 2, video_format(pattern(8, 0)))}),
         SLOT_VIDEO_MEDIA, "video"},
        {"binary_other_format",
         in_header({stream_properties(guids::binary_media, 3,
                                      binary_format(guids::unknown, pattern(6, 0)))}),
         SLOT_UNKNOWN_OBJECT, "unknown"},
        {"unknown_stream_type", in_header({stream_properties(guids::unknown, 4, pattern(5, 0))}),
         SLOT_UNKNOWN_OBJECT, "unknown"},
        {"extended_stream_properties",
         in_extension({extended_stream_properties(
             8, 2, {{1, utf16("Main")}},
             {{guids::ext_timecode, 14, pattern(3, 0)}, {guids::unknown, 0xFFFF, {}}}, {audio})}),
         SLOT_EXTENDED_STREAM_PROPERTIES, "extended_stream"},
        {"extended_stream_properties_without_names",
         in_extension(
             {extended_stream_properties(8, 2, {}, {{guids::ext_sample_duration, 2, {}}})}),
         SLOT_EXTENDED_STREAM_PROPERTIES, "extended_stream"},
    };
    for (const SlotCase &c : cases)
        expect_same_without_slot(c);
}

} // namespace
