// index: the Simple Index Object, read from the end of the file before any
// packet.
#include "commands.h"
#include "demux.h"
#include "format.h"

#include <nlohmann/json.hpp>

#include <cinttypes>

namespace asfdemux
{

namespace
{

using json = nlohmann::ordered_json;

// Writes index entries as the demuxer reports them, one JSON object per line or one table row, and
// keeps nothing but a count. cmd_index reads that count afterwards to tell an empty result from a
// printed one.
class IndexLister : public Sink
{
  public:
    IndexLister(FILE *out, bool jsonl) : out_(out), jsonl_(jsonl) {}
    uint64_t entries = 0;

    void index_entry(uint32_t entry, uint32_t count, uint64_t interval, uint32_t packet,
                     uint16_t packet_count) override
    {
        entries++;
        if (jsonl_) {
            json j;
            j["entry"] = entry;
            j["time_interval"] = interval;
            j["packet_number"] = packet;
            j["packet_count"] = packet_count;
            fprintf(out_, "%s\n", j.dump().c_str());
            return;
        }
        // The entry count and interval arrive with the entries, so the heading waits for the first
        // one. With no entries there is no heading, and cmd_index prints a message instead.
        if (entries == 1)
            fprintf(out_,
                    "Simple Index: %" PRIu32 " entries, one every %s (%" PRIu64
                    " x 100 ns)\n%7s %14s %10s %6s\n",
                    count, duration_100ns(interval).c_str(), interval, "entry", "time", "packet",
                    "count");
        // Entry k covers the presentation time k x interval.
        unsigned __int128 t = static_cast<unsigned __int128>(entry) * interval;
        // A 32-bit entry times a 64-bit interval can need 96 bits, so the product is clamped.
        // Entry 3 at 10000000 units gives 30000000, or 3 s.
        uint64_t at = t > UINT64_MAX ? UINT64_MAX : static_cast<uint64_t>(t);
        fprintf(out_, "%7" PRIu32 " %14s %10" PRIu32 " %6u\n", entry, duration_100ns(at).c_str(),
                packet, packet_count);
    }

  private:
    FILE *out_;
    bool jsonl_;
};

} // namespace

// Runs header, data head and index in that order, each only if the step before it succeeded.
int cmd_index(Input &in, const Options &o, FILE *out)
{
    IndexLister sink(out, o.json);
    Outcome r;
    bool has_index = false, broadcast = false;
    {
        Demux demux(in, sink);
        demux.set_strict(o.strict);
        r = demux.header();
        if (r.ok())
            r = demux.data_head();
        broadcast = r.ok() && demux.broadcast();
        // A broadcast file's data has no declared end and no index after it.
        if (r.ok() && !broadcast) {
            r = demux.index(o.buffer_size);
            for (const TailObject &t :
                 demux.tail_objects(demux.header_size() + demux.data_object_size()))
                has_index = has_index || t.name == "ASF_Simple_Index_Object";
        }
        r = with_failures(demux, r);
    }
    // JSON output stays empty when there are no entries. Broadcast is tested first because
    // has_index is not looked up for such a file.
    if (r.ok() && !o.json && sink.entries == 0)
        fprintf(out, broadcast   ? "no Simple Index Object: a broadcast file has no index\n"
                     : has_index ? "Simple Index: no entries\n"
                                 : "no Simple Index Object follows the Data Object\n");
    int status = finish_output(out, r.status);
    if (!r.ok())
        report_error(in, r.message);
    return status;
}

} // namespace asfdemux
