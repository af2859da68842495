// The record's lifecycle, the driver's argument checks and phase selection,
// and the query functions.
#include "harness.h"
#include "index_fixtures.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>

using namespace asf_test;

namespace
{

// Copies the record as raw bytes, padding between the fields included, so two records compare
// equal only if every byte does.
Bytes record_bytes(const asf_demux_state_t *s)
{
    const uint8_t *p = reinterpret_cast<const uint8_t *>(s);
    return Bytes(p, p + asf_demux_state_t_getsize());
}

// What asf_demux_init must leave: every byte 0 but user_data, and the
// first field of the file (the Header Object's GUID) armed.
Bytes fresh_record(void *user_data)
{
    // Words of 64 bits give the record suitable alignment. The division rounds down, so one word
    // is added: a record of 20 bytes would get 2 + 1 words, 24 bytes. Zero filling also covers the
    // padding that record_bytes compares.
    std::vector<uint64_t> storage(sizeof(asf_demux_state_t) / sizeof(uint64_t) + 1, 0);
    auto *s = reinterpret_cast<asf_demux_state_t *>(storage.data());
    s->user_data = user_data;
    // A GUID is 16 bytes long. parse_state stays 0, the state in which the Header Object's GUID is
    // read.
    s->bytes_left = 16;
    return record_bytes(s);
}

// Takes both packet sizes so that a test can give them different values and notice if the two were
// swapped.
Bytes small_file_properties(uint32_t min_size, uint32_t max_size)
{
    FileProperties fp;
    fp.file_size = 5000;
    fp.data_packets_count = 0;
    fp.min_packet_size = min_size;
    fp.max_packet_size = max_size;
    return file_properties(fp);
}

// The public header's version macros say the version project() defines,
// from which the shared library's SONAME and the package files derive.
TEST(Lifecycle, HeaderVersionIsTheProjectVersion)
{
    // The comparison is of text, so the project version must be written as exactly three numbers
    // joined by dots.
    const std::string header = std::to_string(ASF_DEMUX_VERSION_MAJOR) + "." +
                               std::to_string(ASF_DEMUX_VERSION_MINOR) + "." +
                               std::to_string(ASF_DEMUX_VERSION_PATCH);
    EXPECT_EQ(header, ASF_PROJECT_VERSION);
}

TEST(Lifecycle, SizeIsTheRecordsSize)
{
    EXPECT_EQ(asf_demux_state_t_getsize(), sizeof(asf_demux_state_t));
}

TEST(Lifecycle, InitZeroesEveryByteAndArmsTheHeaderGuid)
{
    // Filled with a non-zero pattern first, so that a byte asf_demux_init fails to write shows up
    // in the comparison.
    std::vector<uint64_t> storage(sizeof(asf_demux_state_t) / sizeof(uint64_t) + 1,
                                  0xA5A5A5A5A5A5A5A5ull);
    auto *s = reinterpret_cast<asf_demux_state_t *>(storage.data());
    int marker = 0;
    EXPECT_EQ(asf_demux_init(s, &marker), 0);
    EXPECT_EQ(record_bytes(s), fresh_record(&marker));
}

TEST(Lifecycle, InitAgainForgetsEverythingCallbacksAndStreamingFlagIncluded)
{
    Harness h(ALL_SLOTS);
    asf_demux_set_streaming_behavior(h.state());
    EXPECT_EQ(h.state()->streaming_behavior, 1);
    Bytes file = read_file("audio_wmav2.asf");
    h.feed(Bytes(file.begin(), file.begin() + 3000));
    // Makes sure there was a callback to forget; otherwise the comparison below would say nothing
    // about callbacks.
    ASSERT_NE(h.state()->callbacks.file_properties_cb, nullptr);

    int marker = 0;
    EXPECT_EQ(asf_demux_init(h.state(), &marker), 0);
    // The one comparison covers the callbacks, the streaming flag and the parse position, since
    // fresh_record has each of them at 0.
    EXPECT_EQ(record_bytes(h.state()), fresh_record(&marker));
}

TEST(Lifecycle, ReinitialisedRecordParsesTheSameFileTheSameWay)
{
    Bytes file = read_file("av_wmv2.wmv");
    Harness h;
    std::vector<int32_t> first = h.feed_chunks(file, header_size_of(file), 4000);
    std::vector<std::string> first_events = h.events();
    h.clear_events();

    // Init clears the callbacks, so they have to be registered again before the second run.
    // Passing the Harness as user data lets them find it again.
    asf_demux_init(h.state(), &h);
    h.register_slots(ALL_SLOTS);
    std::vector<int32_t> second = h.feed_chunks(file, header_size_of(file), 4000);
    EXPECT_EQ(second, first);
    EXPECT_EQ(h.events(), first_events);
    // Two empty lists would also compare equal, so the run must have produced events.
    EXPECT_FALSE(first_events.empty());
}

TEST(Lifecycle, NullRecordIsRefused)
{
    // A valid buffer, so that the null record is the only reason for the refusal.
    uint8_t byte = 0;
    EXPECT_EQ(asf_demux_init(nullptr, nullptr), -1);
    EXPECT_EQ(asf_demux_register_callbacks(nullptr, nullptr, nullptr, nullptr, nullptr, nullptr,
                                           nullptr, nullptr, nullptr, nullptr, nullptr, nullptr,
                                           nullptr, nullptr, nullptr, nullptr, nullptr),
              -1);
    EXPECT_EQ(asf_demux(nullptr, &byte, 1), -1);
}

// Callbacks land in the slot of their argument position.
TEST(Lifecycle, RegisterCallbacksFillsTheSlotsInOrder)
{
    // Registers one callback at a time and looks at all sixteen pointers, which catches a callback
    // stored in the wrong slot as well as one stored twice.
    for (unsigned slot = 0; slot < 16; slot++) {
        SCOPED_TRACE("slot " + std::to_string(slot));
        Harness h(1u << slot);
        void *slots[16];
        // The memcpy below reads the struct as an array of pointers, which works only while it
        // holds sixteen of them and nothing else.
        static_assert(sizeof(asf_callbacks_t) == sizeof slots, "sixteen pointers");
        std::memcpy(slots, &h.state()->callbacks, sizeof slots);
        for (unsigned i = 0; i < 16; i++)
            EXPECT_EQ(slots[i] != nullptr, i == slot) << "slot " << i;
    }
}

// Invalid buffers change nothing: a record waiting for the rest of a cut
// Padding Object still resumes correctly after them.
TEST(Lifecycle, InvalidBufferLeavesTheRecordUntouched)
{
    Bytes header =
        header_object({small_file_properties(100, 100), object(guids::padding, Bytes(200, 0)),
                       object(guids::unknown, {1, 2, 3, 4, 5})});
    // 30 bytes of Header Object start, 104 of File Properties Object and 24 of the padding's GUID
    // and size come first, so the cut at 208 leaves 150 of the 200 padding bytes to skip.
    const size_t cut = 30 + 104 + 24 + 50; // inside the padding
    Harness h;
    Bytes first(header.begin(), header.begin() + cut);
    Bytes rest(header.begin() + cut, header.end());
    EXPECT_EQ(h.feed(first), -2);
    // Confirms that the cut really fell inside the padding, the state this test is about.
    ASSERT_NE(h.state()->padding_bytes_left, 0u);
    Bytes before = record_bytes(h.state());

    uint8_t byte = 0;
    // The two invalid forms are tried separately: a null pointer with a length, then a valid
    // pointer with length 0.
    EXPECT_EQ(asf_demux(h.state(), nullptr, 10), -1);
    EXPECT_EQ(record_bytes(h.state()), before);
    EXPECT_EQ(asf_demux(h.state(), &byte, 0), -1);
    EXPECT_EQ(record_bytes(h.state()), before);

    // The result changes from -2 to -1 because the header is now complete and the Data Object is
    // awaited.
    EXPECT_EQ(h.feed(rest), -1);
    EXPECT_EQ(asf_demux_finished_parsing_header(h.state()), 1);
    // The same header without a cut as the reference. The unknown object behind the padding is
    // what would go wrong if the skip resumed at the wrong byte.
    Harness whole;
    EXPECT_EQ(whole.feed(header), -1);
    EXPECT_EQ(h.events(), whole.events());
}

TEST(Lifecycle, QueriesAfterInit)
{
    Harness h;
    asf_demux_state_t *s = h.state();
    EXPECT_EQ(asf_demux_finished_parsing_header(s), 0);
    EXPECT_EQ(asf_demux_get_header_objects_size(s), 0u);
    EXPECT_EQ(asf_demux_get_data_objects_size(s), 0u);
    EXPECT_EQ(asf_demux_get_min_packet_size_info(s), 0u);
    EXPECT_EQ(asf_demux_get_max_packet_size_info(s), 0u);
    EXPECT_EQ(s->bytes_left, 16u);
    EXPECT_EQ(s->parse_state, 0);
    EXPECT_EQ(s->streaming_behavior, 0);
}

TEST(Lifecycle, QueriesReportTheFileAsItIsRead)
{
    // The two sizes differ by one so that each query is seen to return its own field.
    Bytes header = header_object({small_file_properties(3200, 3201)});
    Bytes head = data_object_head(50 + 3200 * 2, 2);
    Harness h;
    asf_demux_state_t *s = h.state();
    EXPECT_EQ(h.feed(header), -1);
    EXPECT_EQ(asf_demux_finished_parsing_header(s), 1);
    EXPECT_EQ(asf_demux_get_header_objects_size(s), header.size());
    EXPECT_EQ(asf_demux_get_min_packet_size_info(s), 3200u);
    EXPECT_EQ(asf_demux_get_max_packet_size_info(s), 3201u);
    EXPECT_EQ(asf_demux_get_data_objects_size(s), 0u);
    // The first 24 bytes hold the Data Object's GUID and size, which is enough for the query to
    // answer 50 + 6400 before the rest of the object arrives.
    h.feed(Bytes(head.begin(), head.begin() + 24));
    EXPECT_EQ(asf_demux_get_data_objects_size(s), 50u + 3200 * 2);
}

// ---------------------------------------------------------------------------
// Phase selection
// ---------------------------------------------------------------------------

TEST(Driver, HeaderThatEndsTheBufferLeavesTheDataObjectGuidArmed)
{
    Bytes header = header_object({small_file_properties(100, 100)});
    // A Data Object of 50 bytes is only its own fixed start, with no packets, so the parser moves
    // on to the index phase as soon as it is read.
    Bytes head = data_object_head(50, 0);
    Harness h;
    EXPECT_EQ(h.feed(header), -1);
    EXPECT_EQ(h.state()->parse_state, ASF_PS_DATA_OBJECT_GUID);
    EXPECT_EQ(h.state()->bytes_left, 16u);
    EXPECT_EQ(asf_demux_finished_parsing_header(h.state()), 1);
    h.feed(head);
    EXPECT_EQ(h.state()->data_objects_size, 50u);
    EXPECT_EQ(h.state()->parse_state, ASF_PS_INDEX_OBJECT_GUID);
}

TEST(Driver, HeaderAndStartOfTheDataObjectInOneBuffer)
{
    Bytes header = header_object({small_file_properties(100, 100)});
    Bytes head = data_object_head(50 + 100 * 4, 4);
    Harness h;
    // 30 bytes of the Data Object are its GUID and size (24) and the first 6 of the File ID, so
    // the call ends in the middle of a field in the second phase.
    EXPECT_EQ(h.feed(concat({header, Bytes(head.begin(), head.begin() + 30)})), -1);
    EXPECT_EQ(asf_demux_finished_parsing_header(h.state()), 1);
    EXPECT_EQ(h.state()->parse_state, ASF_PS_DATA_FILE_ID);
    EXPECT_EQ(h.state()->data_objects_size, 450u);
    EXPECT_EQ(h.state()->bytes_left, 10u); // 6 of the File ID's 16 bytes read
}

TEST(Driver, UnfinishedHeaderIsMinusTwo)
{
    Bytes header = header_object({small_file_properties(100, 100)});
    Harness h;
    // A single missing byte must keep the header unfinished; -2 tells the caller so, where -1
    // would mean that the header is done.
    EXPECT_EQ(h.feed(Bytes(header.begin(), header.end() - 1)), -2);
    EXPECT_EQ(asf_demux_finished_parsing_header(h.state()), 0);
    EXPECT_LE(h.state()->parse_state, ASF_PS_HEADER_LAST);
    // A handler whose body the buffer cuts fails without a line: a used-up
    // buffer is not a format violation.
    EXPECT_EQ(h.reports(), std::vector<Report>{});
}

// The three phases in one buffer: the index phase starts on the bytes right
// after the Data Object, with its counters reset.
TEST(Driver, AllThreePhasesInOneBuffer)
{
    Bytes header = header_object({small_file_properties(100, 100)});
    Bytes data = data_object_head(50, 0);
    Bytes other = object(guids::unknown, {9, 8, 7});
    Bytes index = simple_index_object(10000000, 3, {{0, 1}, {3, 2}});
    struct Row {
        const char *name;
        // What follows the Data Object in the same buffer; the header and the 50 bytes before it
        // are the same for each row.
        Bytes after_data;
        int32_t result;
        int32_t parse_state;
        uint32_t item_index;
        // The events after the File Properties line, in call order.
        std::vector<std::string> events;
    } rows[] = {
        {"nothing after the Data Object", {}, -1, ASF_PS_INDEX_OBJECT_GUID, 0, {}},
        {"an unknown object, then the start of another",
         concat({other, Bytes(other.begin(), other.begin() + 10)}),
         -1,
         ASF_PS_INDEX_OBJECT_GUID,
         1,
         {"unknown name=Unknown guid=" + hex_of(guid_bytes(guids::unknown)) +
          " total=3 got=3 crc=" + hex8(crc32_of(other.data() + 24, 3))}},
        {"a Simple Index Object",
         index,
         0,
         ASF_PS_SIMPLE_INDEX_PACKET_NUMBER,
         2,
         {"index pass=0 entry=0 count=2 interval=10000000 packet=0 packets=1",
          "index pass=0 entry=1 count=2 interval=10000000 packet=3 packets=2"}},
    };
    for (const Row &r : rows) {
        SCOPED_TRACE(r.name);
        Harness h;
        EXPECT_EQ(h.feed(concat({header, data, r.after_data})), r.result);
        EXPECT_EQ(h.reports(), std::vector<Report>{});
        EXPECT_EQ(h.state()->parse_state, r.parse_state);
        EXPECT_EQ(h.state()->item_index, r.item_index);
        std::vector<std::string> events = h.events();
        // Guards front() and begin() + 1 below, which need at least one event.
        ASSERT_GE(events.size(), 1u);
        // rfind with position 0 can match only at the start, so this is a prefix test.
        EXPECT_EQ(events.front().rfind("file ", 0), 0u) << events.front();
        EXPECT_EQ(std::vector<std::string>(events.begin() + 1, events.end()), r.events);
        // The position counts each byte consumed, including the 10 bytes of a GUID that is not yet
        // complete in the second row.
        EXPECT_EQ(h.state()->position_in_file, header.size() + data.size() + r.after_data.size());
    }
}

TEST(Driver, WholeFileInOneBufferFinishes)
{
    Bytes file = read_file("av_wmv2.wmv");
    Harness h;
    // 0 from a single call means the parser went through header, packets and index to the end of
    // the phase.
    EXPECT_EQ(h.feed(file), 0);
    EXPECT_EQ(h.reports(), std::vector<Report>{});
    EXPECT_EQ(h.state()->position_in_file, file.size());
    EXPECT_EQ(h.pointer_errors(), 0);
    // Parsing is complete: further calls return 0.
    uint8_t more[4] = {1, 2, 3, 4};
    EXPECT_EQ(h.feed(more, sizeof more), 0);
}

// Slot 14 is stored but never called, whatever the input and the buffers.
TEST(Driver, ReservedSlotIsNeverCalled)
{
    for (const CorpusFile &c : k_corpus) {
        const char *name = c.name;
        Bytes file = read_file(name);
        // With chunks of 13 bytes no 16-byte GUID fits in one buffer, so fields are cut
        // throughout; the large chunks give the parser long runs instead.
        for (size_t chunk : {size_t(13), size_t(65536)}) {
            SCOPED_TRACE(std::string(name) + " in chunks of " + std::to_string(chunk));
            Harness h(ALL_SLOTS);
            // The slot must be filled, or its silence would prove nothing. For the same reason a
            // minimum number of other events is required below.
            ASSERT_NE(h.state()->callbacks.reserved_cb, nullptr);
            h.feed_chunks(file, header_size_of(file), chunk);
            const std::vector<std::string> &events = h.events();
            EXPECT_GT(events.size(), 10u);
            for (const std::string &e : events)
                EXPECT_EQ(e.find("reserved"), std::string::npos) << e;
        }
    }
}

} // namespace
