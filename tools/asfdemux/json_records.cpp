/*
 * Builds the JSON values the commands share, namely times in seconds and fault records, and writes
 * finished records to a stream as text. Both output forms replace invalid UTF-8, and each record
 * ends with a newline.
 */
#include "json_records.h"

#include "faults.h"

namespace asfdemux
{

namespace
{
constexpr double k_ms_per_second = 1000.0;
constexpr double k_100ns_per_second = 10000000.0;
} // namespace

json seconds_ms(int64_t ms)
{
    return static_cast<double>(ms) / k_ms_per_second;
}

json seconds_100ns(uint64_t v)
{
    return static_cast<double>(v) / k_100ns_per_second;
}

json content_seconds(uint32_t stored_ms, uint64_t preroll_ms)
{
    // Both values are made signed before subtracting, so a time before the preroll comes out
    // negative: 1000 ms less 3000 ms gives -2.0.
    return seconds_ms(static_cast<int64_t>(stored_ms) - static_cast<int64_t>(preroll_ms));
}

json fault_json(const Fault &f)
{
    json j;
    j["record"] = "fault";
    j["check"] = check_name(f.check);
    j["check_id"] = static_cast<int>(f.check);
    j["unit"] = f.unit;
    j["line"] = f.line;
    j["condition"] = f.condition;
    j["offset"] = f.offset;
    j["packet"] = f.packet == ASF_DEMUX_NO_PACKET ? json() : json(f.packet);
    j["next"] = next_name(f.next);
    j["message"] = f.sentence;
    return j;
}

std::string dump_line(const json &j)
{
    // With the library's default handler, dump would throw on invalid UTF-8, and a damaged string
    // would cost the whole record.
    return j.dump(-1, ' ', false, json::error_handler_t::replace);
}

void print_record(FILE *out, const json &j, bool pretty)
{
    const std::string text =
        pretty ? j.dump(2, ' ', false, json::error_handler_t::replace) : dump_line(j);
    fprintf(out, "%s\n", text.c_str());
}

} // namespace asfdemux
