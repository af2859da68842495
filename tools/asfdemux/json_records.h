// The one JSON convention of every command: each object printed is a
// record with a "record" member naming its kind (see asfdemux.schema.json);
// times are seconds as numbers from the start of the content (the preroll
// removed), the stored values kept under names that give their unit;
// booleans are booleans; an empty list is [].
#pragma once

#include "demux.h"

#include <nlohmann/json.hpp>

#include <cstdint>
#include <cstdio>
#include <string>

namespace asfdemux
{

using json = nlohmann::ordered_json;

// Seconds from milliseconds and from 100 ns units.
json seconds_ms(int64_t ms);
json seconds_100ns(uint64_t v);
// A presentation time in seconds less the preroll: stored ms - preroll ms.
json content_seconds(uint32_t stored_ms, uint64_t preroll_ms);

// A fault as a record: check identifier and number, unit, line, condition,
// file offset, packet (null outside the data), what followed, the sentence.
json fault_json(const Fault &f);

// One line of JSON (invalid UTF-8 replaced).
std::string dump_line(const json &j);
// A record: on one line, or indented over several (pretty).
void print_record(FILE *out, const json &j, bool pretty = false);

} // namespace asfdemux
