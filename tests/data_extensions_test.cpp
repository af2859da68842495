// Payload extensions: the replicated data of a payload split into the data
// of its stream's extension systems, in the order its Extended Stream
// Properties Object declares them, each handed to payload_extension_cb
// before the payload's own data. Also: callbacks left out change nothing
// else.
#include "packet_builder.h"

#include <gtest/gtest.h>

using namespace asf_test;

namespace
{

// Each packet is 96 bytes, enough for headers, up to 41 bytes of replicated data and the short
// payloads used here; padding fills what is left.
constexpr uint32_t k_size = 96;
constexpr size_t k_data_head = 50;
// A declared data size of 0xFFFF marks a system whose size varies by payload: a 16-bit size word
// then stands in the replicated data directly before the system's bytes.
constexpr uint16_t k_variable = 0xFFFF;

// The value printed as bit= in an extension event. A system whose GUID is not one of these six is
// reported with 0.
constexpr uint16_t k_bit_pixel_aspect_ratio = 0x01, k_bit_encryption_sample_id = 0x02,
                   k_bit_timecode = 0x04, k_bit_file_name = 0x08, k_bit_content_type = 0x10,
                   k_bit_sample_duration = 0x20;

// The diagnostics quote the failed condition as text, so these strings must match it character for
// character. The 8 in both is the fixed part of the replicated data, which replicated_data_read
// leaves out.
const char *const k_extension_past_end =
    "asf_demux_state->replicated_data_read + 8 + asf_demux_state->extension_data_size <= "
    "asf_demux_state->Replicated_Data_Length";
const char *const k_size_word_past_end =
    "asf_demux_state->replicated_data_read + 8 + 2 <= asf_demux_state->Replicated_Data_Length";

// Stream 3 carries Timecode (14 bytes), an unknown system of variable size
// and Sample Duration (2 bytes), in that order.
std::vector<ExtensionSystem> example_systems()
{
    // The bytes 1, 2, 3 belong to the declaration in the header only; they do not appear in the
    // extension data that the tests expect for this system.
    return {{guids::ext_timecode, 14, {}},
            {guids::unknown, k_variable, {1, 2, 3}},
            {guids::ext_sample_duration, 2, {}}};
}

// The three blocks differ in length and content, so data handed over under the wrong system or
// from a shifted position would not compare equal.
const Bytes k_timecode = media_bytes(14, 0x40), k_unknown = media_bytes(5, 0x60),
            k_duration = {0x21, 0x03};

// The example's extension data, with a size word of 5 for the unknown system.
Bytes example_extensions()
{
    // This gives 14 + 2 + 5 + 2 = 23 bytes. The size word is consumed by the demuxer and is not
    // part of the reported data.
    return Builder().bytes(k_timecode).u16(5).bytes(k_unknown).bytes(k_duration);
}

PacketSpec packet_with(const std::vector<PayloadSpec> &payloads, bool multiple = false)
{
    PacketSpec p;
    p.size = k_size;
    // A Padding Length field lets the payload stop before the packet's end. Without it the payload
    // would run on to the end and the expected data would have to fill the packet.
    p.padding_length_type = 1;
    p.multiple = multiple;
    p.payloads = payloads;
    return p;
}

PayloadSpec payload_with(uint8_t stream, uint32_t media_object, const Bytes &extensions,
                         const Bytes &data)
{
    PayloadSpec s = plain_payload(stream, media_object, 0, 5000, data);
    // Replaces the plain replicated data with the 8 fixed bytes followed by the extension data.
    // The object size given is that of the data, so each payload holds a whole media object, and
    // the 5000 must equal the time that the expected payload lines carry.
    s.replicated = replicated_data(static_cast<uint32_t>(data.size()), 5000, extensions);
    return s;
}

// A file of the packets whose streams 3, 4 ... carry the given systems.
Bytes file_with_systems(const std::vector<PacketSpec> &packets,
                        const std::vector<std::vector<ExtensionSystem>> &streams = {},
                        FileSpec f = {})
{
    // Set here whatever the caller's FileSpec holds, so the header states the same size that
    // file_of gives the packets. The other fields, such as data_object_size, stay as the caller
    // chose them.
    f.packet_size = k_size;
    // The list index sets the stream number: entry 0 describes stream 3, entry 1 stream 4. An
    // empty entry still produces an Extended Stream Properties Object, while a stream beyond the
    // list gets none.
    for (size_t i = 0; i < streams.size(); i++)
        f.extended_streams.push_back(
            extended_stream_properties(static_cast<uint16_t>(3 + i), 0, {}, streams[i]));
    return file_of(packets, k_size, f);
}

// The extension and payload events, in order.
std::vector<std::string> media_events(const DemuxRun &r)
{
    // Both kinds stay in one list because their relative order is part of what is tested:
    // extensions have to come before their payload.
    std::vector<std::string> out;
    for (const std::string &e : r.events)
        if (e.compare(0, 9, "extension") == 0 || e.compare(0, 7, "payload") == 0)
            out.push_back(e);
    return out;
}

// ---------------------------------------------------------------------------

TEST(PayloadExtensions, AStreamWithoutSystemsSkipsTheRestUnreported)
{
    const Bytes data = media_bytes(10, 1);
    for (size_t extra : {size_t{0}, size_t{12}}) {
        SCOPED_TRACE("replicated data length " + std::to_string(8 + extra));
        // Stream 3 has an Extended Stream Properties Object without systems,
        // stream 1 none at all.
        for (uint8_t stream : {uint8_t{3}, uint8_t{1}}) {
            PacketSpec p = packet_with({payload_with(stream, 7, media_bytes(extra, 9), data)});
            DemuxRun r = run_file(file_with_systems({p}, {{}}));
            expect_clean(r);
            EXPECT_EQ(media_events(r),
                      std::vector<std::string>{payload_line(stream, 0, 7, 1, 5000, 1, 0, data)});
            // Bytes skipped without a system are not counted, so this stays 0 even when 12 extra
            // bytes were present.
            EXPECT_EQ(r.state.replicated_data_read, 0u);
        }
    }
}

TEST(PayloadExtensions, EachSystemOfTheStreamInItsOrderBeforeThePayload)
{
    const Bytes data = media_bytes(10, 1);
    for (bool multiple : {false, true})
        for (unsigned mon : {1u, 0u}) {
            SCOPED_TRACE(std::string(multiple ? "multiple payloads" : "single payload") +
                         ", media object number type " + std::to_string(mon));
            PacketSpec p = packet_with({payload_with(3, 7, example_extensions(), data)}, multiple);
            p.media_object_number_type = mon;
            ASSERT_EQ(p.payloads[0].replicated.size(), 31u);
            // With type 0 the packet has no media object number field, so the number 7 given to
            // the payload is never written and the callbacks report 0 with present=0.
            uint32_t number = mon == 0 ? 0 : 7;
            uint8_t present = mon != 0;
            std::vector<std::string> want = {
                extension_line(3, number, present, k_bit_timecode, k_timecode),
                extension_line(3, number, present, 0, k_unknown),
                extension_line(3, number, present, k_bit_sample_duration, k_duration),
                payload_line(3, 0, number, present, 5000, 1, 0, data)};
            Bytes file = file_with_systems({p}, {example_systems()});
            // Single-byte buffers cut every field, the size word included. The events must still
            // equal those of the whole file, since they join the pieces of one extension.
            for (size_t chunk : {file.size(), size_t{1}}) {
                DemuxRun r = run_chunks(file, chunk);
                expect_clean(r);
                EXPECT_EQ(media_events(r), want) << "chunk " << chunk;
                // 14 + (2 + 5) + 2 = 23: size words count as read, the 8 fixed bytes do not.
                EXPECT_EQ(r.state.replicated_data_read, 23u);
                ASSERT_EQ(r.payloads.size(), 1u);
                EXPECT_EQ(r.payloads[0].extensions.size(), 3u);
            }
        }
}

TEST(PayloadExtensions, AVariableSizeOfZeroGivesNoCall)
{
    std::vector<ExtensionSystem> systems = {{guids::unknown, k_variable, {}},
                                            {guids::ext_sample_duration, 2, {}}};
    // The size word is present but announces no data, so the two duration bytes follow it at once.
    Bytes extensions = Builder().u16(0).bytes(k_duration);
    const Bytes data = media_bytes(10, 1);
    PacketSpec p = packet_with({payload_with(3, 7, extensions, data)});
    DemuxRun r = run_file(file_with_systems({p}, {systems}));
    expect_clean(r);
    EXPECT_EQ(media_events(r),
              (std::vector<std::string>{extension_line(3, 7, 1, k_bit_sample_duration, k_duration),
                                        payload_line(3, 0, 7, 1, 5000, 1, 0, data)}));
    // Two bytes of size word and two of duration: the word is consumed although its system gives
    // no call.
    EXPECT_EQ(r.state.replicated_data_read, 4u);
}

TEST(PayloadExtensions, AnExtensionCutByABufferComesInTwoPieces)
{
    const Bytes data = media_bytes(10, 1);
    PacketSpec p = packet_with({payload_with(3, 7, example_extensions(), data)});
    Bytes file = file_with_systems({p}, {example_systems()});
    size_t h = static_cast<size_t>(header_size_of(file));
    // The timecode starts 8 bytes after the Replicated Data Length field,
    // which is the byte before the replicated data.
    size_t replicated_at = h + k_data_head + payload_data_offsets(p)[0] - 31;
    // The second cut lies past the 8 fixed bytes and 6 bytes into the timecode, so 6 of its 14
    // bytes are in one buffer and 8 in the next.
    DemuxRun r = run_cuts(file, {h, replicated_at + 8 + 6});
    expect_clean(r);
    const std::string meta = "extension stream=3 mon=7 present=1 bit=4 size=14";
    std::vector<std::string> pieces = events_with(r.pieces, "extension");
    // Two calls for the cut timecode and one each for the unknown system and the duration, which
    // lie whole in the last buffer.
    ASSERT_EQ(pieces.size(), 4u);
    EXPECT_EQ(pieces[0], meta + " piece=6 remaining=8");
    EXPECT_EQ(pieces[1], meta + " piece=8 remaining=0");
    // The pieces differ from an uncut run, but the joined events do not.
    EXPECT_EQ(r.events, run_file(file).events);
}

TEST(PayloadExtensions, SystemsAfterTheSixthAreSkippedWithTheRest)
{
    // The sizes 1 to 6 differ, so a system read with its neighbour's size would shift all the data
    // after it. The last two systems are the ones expected to give no call.
    std::vector<ExtensionSystem> systems = {{guids::ext_pixel_aspect_ratio, 1, {}},
                                            {guids::ext_encryption_sample_id, 2, {}},
                                            {guids::ext_timecode, 3, {}},
                                            {guids::ext_file_name, 4, {}},
                                            {guids::ext_content_type, 5, {}},
                                            {guids::ext_sample_duration, 6, {}},
                                            {guids::unknown, 7, {}},
                                            {guids::unknown, k_variable, {}}};
    // In the same order as the first six systems above, since the loop pairs them by index.
    const uint16_t bits[6] = {k_bit_pixel_aspect_ratio, k_bit_encryption_sample_id,
                              k_bit_timecode,           k_bit_file_name,
                              k_bit_content_type,       k_bit_sample_duration};
    Builder extensions;
    std::vector<std::string> want;
    for (uint8_t i = 0; i < 6; i++) {
        Bytes d = media_bytes(i + 1u, static_cast<uint8_t>(16 * i));
        extensions.bytes(d);
        want.push_back(extension_line(3, 7, 1, bits[i], d));
    }
    // Data for the seventh and eighth systems: 7 + 2 + 3 = 12 bytes that must be skipped for the
    // payload to start at the right place.
    extensions.bytes(media_bytes(7, 0xA0)).u16(3).bytes(media_bytes(3, 0xB0));
    const Bytes data = media_bytes(10, 1);
    want.push_back(payload_line(3, 0, 7, 1, 5000, 1, 0, data));
    PacketSpec p = packet_with({payload_with(3, 7, extensions, data)});
    DemuxRun r = run_file(file_with_systems({p}, {systems}));
    expect_clean(r);
    EXPECT_EQ(media_events(r), want);
    // The count covers all eight declared systems, not just the six that are reported.
    EXPECT_EQ(r.state.stream_extensions[3].count, 8u);
}

// A payload whose declared systems need more bytes than its replicated data holds.
struct BadExtensionCase {
    const char *name;
    std::vector<ExtensionSystem> systems;
    Bytes extensions; // after the 8 fixed bytes; the Replicated Data Length ends with them
    const char *condition;
    size_t calls; // extension calls made before the check failed
};

TEST(PayloadExtensions, DataPastTheReplicatedDataAbandonsThePacket)
{
    // In the first case 0 + 8 + 14 = 22 exceeds a Replicated Data Length of 18. In the second the
    // size word needs 10 bytes where there are 9. In the third the duration fits and is reported,
    // then 20 bytes are announced where 5 remain.
    const BadExtensionCase cases[] = {
        {"fixed-size data past the end",
         {{guids::ext_timecode, 14, {}}},
         media_bytes(10, 1),
         k_extension_past_end,
         0},
        {"size word past the end",
         {{guids::unknown, k_variable, {}}},
         {0x05},
         k_size_word_past_end,
         0},
        {"variable-size data past the end",
         {{guids::ext_sample_duration, 2, {}}, {guids::unknown, k_variable, {}}},
         Builder().bytes(k_duration).u16(20).bytes(media_bytes(5, 1)),
         k_extension_past_end,
         1},
    };
    PacketSpec good = packet_with({payload_with(3, 9, {}, media_bytes(4, 9))});
    // The good packet's stream has no systems.
    good.payloads[0].stream = 4;
    const std::string good_line = payload_line(4, 0, 9, 1, 5000, 1, 0, media_bytes(4, 9));
    for (const BadExtensionCase &c : cases) {
        SCOPED_TRACE(c.name);
        PacketSpec bad = packet_with({payload_with(3, 7, c.extensions, media_bytes(10, 1))});
        FileSpec f;
        // The object claims 50 + 4 * 96 = 434 bytes while head and packets take 242, so the data
        // phase can end only if the abandoned packet is counted too.
        f.data_object_size = k_data_head + 4 * k_size; // only the count ends it
        Bytes file = file_with_systems({bad, good}, {c.systems}, f);
        for (size_t chunk : {file.size(), size_t{1}}) {
            DemuxRun r = run_chunks(file, chunk);
            ASSERT_EQ(r.diagnostics.size(), 1u) << ::testing::PrintToString(r.diagnostics);
            EXPECT_TRUE(is_diagnostic(r.diagnostics[0], "asf_data", c.condition))
                << r.diagnostics[0];
            std::vector<std::string> events = media_events(r);
            // The extra event is the good packet's payload; the damaged payload itself must not be
            // reported.
            EXPECT_EQ(events.size(), c.calls + 1);
            EXPECT_EQ(events.back(), good_line);
            EXPECT_EQ(r.pointer_errors, 0);
            // Parse states from the index phase on compare greater or equal, so this shows that
            // the data phase was left.
            EXPECT_GE(r.state.parse_state, ASF_PS_INDEX_OBJECT_GUID);
        }
    }
}

// ---------------------------------------------------------------------------
// Slots 8 and 12 left empty
// ---------------------------------------------------------------------------

std::vector<std::string> without(const std::vector<std::string> &events,
                                 const std::vector<std::string> &prefixes)
{
    // Keeps the order of the remaining events, so the result can be compared directly with a run
    // whose slots were empty.
    std::vector<std::string> out;
    for (const std::string &e : events) {
        bool drop = false;
        for (const std::string &p : prefixes)
            drop = drop || e.compare(0, p.size(), p) == 0;
        if (!drop)
            out.push_back(e);
    }
    return out;
}

struct SlotCase {
    const char *name;
    uint32_t slots;
    std::vector<std::string> missing; // event kinds the empty slots no longer report
};

TEST(EmptySlots, TheSameBytesAreConsumedAndTheOtherCallbacksAreTheSame)
{
    PacketSpec first = packet_with({payload_with(3, 7, example_extensions(), media_bytes(10, 1))});
    // Mixes a payload with extensions and a compressed payload in one packet, so that skipping
    // undelivered data is tried on both forms. Stream 4 has no systems declared.
    PacketSpec second = packet_with({payload_with(3, 8, example_extensions(), media_bytes(6, 2)),
                                     compressed_payload(4, 2, 100, 5, {{1, 2}, {3}})},
                                    true);
    struct Input {
        const char *name;
        Bytes file;
        size_t chunk;
    };
    const Input inputs[] = {
        {"hand-built, whole", file_with_systems({first, second}, {example_systems()}), 1u << 20},
        {"hand-built, a byte at a time", file_with_systems({first, second}, {example_systems()}),
         1},
        {"extensions_espo.asf", read_file("extensions_espo.asf"), 188},
    };
    const SlotCase cases[] = {
        {"no payload_extension_cb", ALL_SLOTS & ~SLOT_PAYLOAD_EXTENSION, {"extension"}},
        {"no payload_cb", ALL_SLOTS & ~SLOT_PAYLOAD, {"payload"}},
        {"neither", ALL_SLOTS & ~(SLOT_PAYLOAD | SLOT_PAYLOAD_EXTENSION), {"extension", "payload"}},
    };
    for (const Input &in : inputs) {
        SCOPED_TRACE(in.name);
        RunOptions all;
        // The run with all callbacks is the reference for the three reduced runs on the same
        // buffers.
        DemuxRun full = run_chunks(in.file, in.chunk, all);
        expect_clean(full);
        // Without events of both kinds, dropping them would change nothing and the comparisons
        // below would prove nothing.
        ASSERT_FALSE(events_with(full.events, "extension").empty());
        ASSERT_FALSE(events_with(full.events, "payload").empty());
        for (const SlotCase &c : cases) {
            SCOPED_TRACE(c.name);
            RunOptions o;
            o.slots = c.slots;
            DemuxRun r = run_chunks(in.file, in.chunk, o);
            expect_clean(r);
            EXPECT_EQ(r.events, without(full.events, c.missing));
            // The return value of every call must agree, not just the final state, so an empty
            // slot may not change how much is consumed in any buffer.
            EXPECT_EQ(r.results, full.results);
            EXPECT_EQ(r.state.position_in_file, full.state.position_in_file);
            EXPECT_EQ(r.state.parse_state, full.state.parse_state);
        }
    }
}

} // namespace
