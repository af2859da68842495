// One header walk of a hand-built Header Object, and what the tests of the
// header child handlers look at afterwards.
#pragma once

#include "harness.h"

#include <memory>
#include <string>
#include <vector>

namespace asf_test
{

// Offsets in a header built by header_object(): its fixed part is 30 bytes,
// a Header Extension Object's fixed part 46.
constexpr uint64_t k_first_child = 30;
constexpr uint64_t k_first_extension_child = k_first_child + 46;

struct Walk {
    std::unique_ptr<Harness> h;
    int32_t result = 0;
    bool header_done = false;
    std::vector<std::string> events;
    std::vector<Report> reports;          // the faults reported
    std::vector<std::string> diagnostics; // their lines
    uint64_t consumed = 0;                // position_in_file after the call
    asf_demux_state_t *st() const
    {
        return h->state();
    }
};

// One asf_demux call on size bytes at data, with the callbacks of slots.
Walk walk_bytes(const uint8_t *data, size_t size, uint32_t slots = ALL_SLOTS);
Walk walk(const Bytes &header, uint32_t slots = ALL_SLOTS);

// A walk that ended with the header complete and no fault reported.
void expect_complete(const Walk &w);
// A walk that completed the header all the same after exactly the one
// fault of the condition (unit asf_header), followed by next: the walk
// went on as if the check held, or passed over the object that broke it.
void expect_complete_after(const Walk &w, const std::string &condition,
                           asf_demux_next_t next = ASF_DEMUX_GOES_ON);
// A walk that failed, with exactly the one fault of the condition (unit
// asf_header), or with no fault reported when the condition is empty.
void expect_failed(const Walk &w, const std::string &condition);

// A hand-built object and what walking it as the one child of a Header
// Object must give.
struct ObjectCase {
    std::string name;
    Bytes object;
    std::vector<std::string> events;
    std::string condition; // empty: the header completes without a fault
    int64_t at = -1;       // the fault's file offset, when it matters
    // What follows the fault: the object is passed over and the header
    // completes, the walk goes on as if the check held, or it fails.
    asf_demux_next_t next = ASF_DEMUX_OBJECT_SKIPPED;
};

// Walks the case's object in a header: complete, or with its one fault
// and what follows it, with exactly its events (and the fault's offset
// when given).
void expect_object_case(const ObjectCase &c);

Bytes in_header(const std::vector<Bytes> &children);
Bytes in_extension(const std::vector<Bytes> &children);
// The object with its Object Size field replaced.
Bytes with_size(Bytes object, uint64_t size);
// n bytes counting up from first.
Bytes pattern(size_t n, uint8_t first);
Bytes text(const std::string &s);
std::string crc_of(const Bytes &b);

// The record without what legitimately differs between two runs: the
// caller's pointers and the callback table.
Bytes comparable_record(const asf_demux_state_t *s);
// The events that do not begin with word.
std::vector<std::string> without_word(const std::vector<std::string> &events,
                                      const std::string &word);

// A header whose walk uses one callback slot.
struct SlotCase {
    std::string name;
    Bytes header;
    uint32_t slot;
    std::string word; // first word of the slot's events
};
// With the slot null: the same bytes consumed, the same record, the same
// result and faults, and the other callbacks unchanged.
void expect_same_without_slot(const SlotCase &c);

} // namespace asf_test
