/*
 * Runs the demuxer over a hand-built header in a single feed call and checks how the walk ended.
 * The walk functions gather the result, reports, events and final file position into a Walk, which
 * keeps its Harness so that the record can still be read afterwards. The expectation helpers then
 * judge that Walk, either against a table case or against a second walk with one callback slot
 * left out. Small builders supply the bytes.
 */
#include "header_child_walk.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstddef>

namespace asf_test
{

Walk walk_bytes(const uint8_t *data, size_t size, uint32_t slots)
{
    Walk w;
    w.h = std::make_unique<Harness>(slots);
    w.result = w.h->feed(data, size);
    w.reports = w.h->reports();
    w.diagnostics = lines_of(w.reports);
    w.header_done = asf_demux_finished_parsing_header(w.st()) == 1;
    w.events = w.h->events();
    w.consumed = w.st()->position_in_file;
    EXPECT_EQ(w.h->pointer_errors(), 0);
    return w;
}

Walk walk(const Bytes &header, uint32_t slots)
{
    return walk_bytes(header.data(), header.size(), slots);
}

void expect_complete(const Walk &w)
{
    EXPECT_TRUE(w.header_done);
    EXPECT_EQ(w.reports, std::vector<Report>{});
}

// The header must finish although one fault was reported, and that report must carry the given
// next step.
void expect_complete_after(const Walk &w, const std::string &condition, asf_demux_next_t next)
{
    EXPECT_TRUE(w.header_done);
    ASSERT_EQ(w.diagnostics.size(), 1u) << ::testing::PrintToString(w.diagnostics);
    EXPECT_TRUE(is_diagnostic(w.diagnostics[0], "asf_header", condition)) << w.diagnostics[0];
    EXPECT_EQ(w.reports[0].next, next);
}

void expect_failed(const Walk &w, const std::string &condition)
{
    EXPECT_FALSE(w.header_done);
    EXPECT_EQ(w.result, -2);
    // With no condition given, the walk must fail silently: result -2 and no report.
    if (condition.empty()) {
        EXPECT_EQ(w.reports, std::vector<Report>{});
        return;
    }
    ASSERT_EQ(w.diagnostics.size(), 1u) << ::testing::PrintToString(w.diagnostics);
    EXPECT_TRUE(is_diagnostic(w.diagnostics[0], "asf_header", condition)) << w.diagnostics[0];
}

void expect_object_case(const ObjectCase &c)
{
    SCOPED_TRACE(c.name);
    const Bytes header = in_header({c.object});
    Walk w = walk(header);
    // Tested first, so a case without a condition expects a complete header whatever its next
    // value.
    if (c.condition.empty())
        expect_complete(w);
    else if (c.next == ASF_DEMUX_PHASE_FAILED)
        expect_failed(w, c.condition);
    else
        expect_complete_after(w, c.condition, c.next);
    EXPECT_EQ(w.events, c.events);
    // A failed ASSERT in a helper returns only from that helper, so the reports may still be empty
    // here. A negative at skips the offset check.
    if (c.at >= 0 && !w.reports.empty()) {
        EXPECT_EQ(w.reports[0].file_offset, static_cast<uint64_t>(c.at));
    }
    // Passed over, the object costs nothing after it: the walk reads the
    // Header Object to its end.
    if (c.next == ASF_DEMUX_OBJECT_SKIPPED) {
        EXPECT_EQ(w.consumed, header.size());
    }
}

Bytes in_header(const std::vector<Bytes> &children)
{
    return header_object(children);
}

Bytes in_extension(const std::vector<Bytes> &children)
{
    return header_object({header_extension(children)});
}

// Overwrites only the stored size, little-endian in bytes 16 to 23; the real length stays. A size
// of 0x130 stores 0x30, then 0x01. The object needs at least 24 bytes.
Bytes with_size(Bytes object, uint64_t size)
{
    for (int i = 0; i < 8; i++)
        object[16 + static_cast<size_t>(i)] = static_cast<uint8_t>(size >> (8 * i));
    return object;
}

// Values wrap at 256: from 254, four bytes are 254, 255, 0, 1.
Bytes pattern(size_t n, uint8_t first)
{
    Bytes b(n);
    for (size_t i = 0; i < n; i++)
        b[i] = static_cast<uint8_t>(first + i);
    return b;
}

Bytes text(const std::string &s)
{
    return Bytes(s.begin(), s.end());
}

std::string crc_of(const Bytes &b)
{
    return hex8(crc32_of(b.data(), b.size()));
}

Bytes comparable_record(const asf_demux_state_t *s)
{
    const uint8_t *p = reinterpret_cast<const uint8_t *>(s);
    Bytes b(p, p + sizeof *s);
    // Zeroes fields in the copy that may differ between two harnesses, leaving the record itself
    // untouched.
    auto clear = [&b](size_t offset, size_t size) {
        std::fill_n(b.begin() + static_cast<std::ptrdiff_t>(offset), size, 0);
    };
    clear(offsetof(asf_demux_state_t, user_data), sizeof s->user_data);
    clear(offsetof(asf_demux_state_t, buffer), sizeof s->buffer);
    clear(offsetof(asf_demux_state_t, callbacks), sizeof s->callbacks);
    return b;
}

std::vector<std::string> without_word(const std::vector<std::string> &events,
                                      const std::string &word)
{
    std::vector<std::string> out;
    // The trailing space keeps events whose first word merely begins with word.
    for (const std::string &e : events)
        if (e.compare(0, word.size() + 1, word + " ") != 0)
            out.push_back(e);
    return out;
}

void expect_same_without_slot(const SlotCase &c)
{
    SCOPED_TRACE(c.name);
    Walk with = walk(c.header, ALL_SLOTS);
    Walk without = walk(c.header, ALL_SLOTS & ~c.slot);
    // Without this, a header that never triggers the slot would pass the comparisons below while
    // proving nothing.
    EXPECT_FALSE(with.events == without_word(with.events, c.word)) << "the slot is not used";
    EXPECT_EQ(without.events, without_word(with.events, c.word));
    EXPECT_EQ(without.result, with.result);
    EXPECT_EQ(without.consumed, with.consumed);
    EXPECT_EQ(without.reports, with.reports);
    EXPECT_TRUE(comparable_record(without.st()) == comparable_record(with.st()));
}

} // namespace asf_test
