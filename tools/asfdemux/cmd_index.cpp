// index: the Simple Index Object and the Index Object, read from after the
// Data Object before any packet.
#include "commands.h"
#include "demux.h"
#include "format.h"
#include "json_records.h"

#include <asf_describe.h>

#include <cinttypes>

namespace asfdemux
{

namespace
{

// The largest Index Object this tool reads into memory.
constexpr uint64_t k_max_index_object = 256ull << 20;
// 1 ms is 10,000 units of 100 ns; stored index times are in the small unit, the preroll in
// milliseconds.
constexpr uint64_t k_100ns_per_ms = 10000;

// An entry's time from the start of the content: the index counts from the
// start of the packets' presentation times, which include the preroll.
uint64_t content_100ns(uint64_t time_100ns, uint64_t preroll_ms)
{
    // The two operands have different units, so the preroll is scaled before the subtraction: 3000
    // ms becomes 30,000,000 units.
    const uint64_t preroll = preroll_ms * k_100ns_per_ms;
    // With a preroll of 3000 ms, a stored time of 50,000,000 gives 20,000,000, or 2 s into the
    // content. A time inside the preroll gives 0, as the unsigned subtraction would otherwise wrap
    // to a huge value.
    return time_100ns > preroll ? time_100ns - preroll : 0;
}

// Prints index entries as the demuxer reports them, and the decoded Index Object when cmd_index
// hands it over. Both paths share preroll_ms, so the file properties have to be reported before an
// entry is printed, or its time is shown without the preroll taken off.
class IndexLister : public Sink
{
  public:
    // The stream is borrowed: this class neither closes nor flushes it.
    IndexLister(FILE *out, bool jsonl) : out_(out), jsonl_(jsonl) {}
    // Counts Simple Index entries alone. The value 1 marks the moment to print the heading, and
    // cmd_index reads 0 as nothing printed from a Simple Index.
    uint64_t entries = 0;
    uint64_t preroll_ms = 0;

    // Only the preroll matters to a listing; the other properties are dropped.
    void file_properties(uint64_t, uint64_t, uint64_t, uint64_t, uint64_t, uint64_t preroll,
                         uint32_t, uint32_t, uint32_t, bool, bool) override
    {
        preroll_ms = preroll;
    }

    // Faults become records in the JSON forms only, so the text table is not interrupted by them.
    void fault(const Fault &f) override
    {
        if (jsonl_)
            print_record(out_, fault_json(f));
    }

    // Called once per entry. The heading needs count and interval, which arrive with the entries,
    // so it is printed with the first of them; an index without entries therefore prints nothing
    // here.
    void index_entry(uint32_t entry, uint32_t count, uint64_t interval, uint32_t packet,
                     uint16_t packet_count) override
    {
        // Raised before the tests below, which is why they compare with 1 and not 0.
        entries++;
        // Entry k covers the presentation time k x interval.
        unsigned __int128 t = static_cast<unsigned __int128>(entry) * interval;
        // The product is formed in 128 bits because a 32-bit entry times a 64-bit interval can
        // exceed 64 bits; it is then held at UINT64_MAX instead of wrapping to a small time.
        // Normal values pass through: entry 3 at 10,000,000 units gives 30,000,000, or 3 s.
        const uint64_t at = t > UINT64_MAX ? UINT64_MAX : static_cast<uint64_t>(t);
        if (jsonl_) {
            if (entries == 1)
                print_record(out_, {{"record", "simple_index"},
                                    {"time_interval", seconds_100ns(interval)},
                                    {"time_interval_100ns", interval},
                                    {"entries", count}});
            // The record carries both times: "time" has the preroll taken off, "time_stored_100ns"
            // is the time as the index counts it.
            print_record(out_, {{"record", "simple_index_entry"},
                                {"entry", entry},
                                {"time", seconds_100ns(content_100ns(at, preroll_ms))},
                                {"time_stored_100ns", at},
                                {"packet", packet},
                                {"packet_count", packet_count}});
            return;
        }
        if (entries == 1)
            fprintf(out_,
                    "Simple Index: %" PRIu32 " entries, one every %s (%" PRIu64
                    " x 100 ns)\n%7s %14s %10s %6s\n",
                    count, duration_100ns(interval).c_str(), interval, "entry", "time", "packet",
                    "count");
        fprintf(out_, "%7" PRIu32 " %14s %10" PRIu32 " %6u\n", entry,
                duration_100ns(content_100ns(at, preroll_ms)).c_str(), packet, packet_count);
    }

    // The Index Object's entries: per entry, the packet each specifier
    // points at.
    void index_object(const asf_describe::Index &x, uint32_t packet_size)
    {
        // The heading comes first in either form, so a reader knows the order of the streams
        // before the entries, whose values follow the order of the specifiers.
        if (jsonl_) {
            json specifiers = json::array();
            for (const asf_describe::IndexSpecifier &s : x.specifiers)
                specifiers.push_back({{"stream", s.stream_number},
                                      {"type", s.index_type},
                                      {"type_name", asf_describe::index_type_name(s.index_type)}});
            print_record(out_, {{"record", "index_object"},
                                {"time_interval", seconds_ms(x.time_interval)},
                                {"time_interval_ms", x.time_interval},
                                {"specifiers", specifiers},
                                {"blocks", x.blocks.size()}});
        } else {
            fprintf(out_, "Index Object: one entry every %s, %zu blocks, streams",
                    duration_ms(x.time_interval).c_str(), x.blocks.size());
            for (const asf_describe::IndexSpecifier &s : x.specifiers)
                fprintf(out_, " %u (%s)", s.stream_number,
                        asf_describe::index_type_name(s.index_type).c_str());
            fprintf(out_, "\n%7s %14s  %s\n", "entry", "time", "packet per stream");
        }
        // Runs on across blocks and is not reset: if block 0 holds 100 entries, the first of block
        // 1 is entry 100, and its time follows from that number.
        uint64_t entry = 0;
        for (size_t b = 0; b < x.blocks.size(); b++)
            for (const std::vector<uint32_t> &offsets : x.blocks[b].offsets) {
                const uint64_t at = entry * x.time_interval * k_100ns_per_ms;
                json packets = json::array(), bytes = json::array();
                std::string text;
                for (size_t i = 0; i < offsets.size(); i++) {
                    // An offset is relative to its block's position for the same specifier, so the
                    // two are added. The sum is 64 bits wide, which lets a block lie beyond 4 GiB.
                    // This relies on positions having at least as many elements as the entry has
                    // offsets.
                    const uint64_t from_first = x.blocks[b].positions[i] + offsets[i];
                    bytes.push_back(from_first);
                    // Packets have one fixed size, so division finds the packet: byte 64,000 with
                    // packets of 3200 bytes is packet 20. A packet size of 0 gives null here and
                    // "-" in the text, which also avoids dividing by zero.
                    packets.push_back(packet_size ? json(from_first / packet_size) : json());
                    text += (i ? " " : "") + (packet_size ? std::to_string(from_first / packet_size)
                                                          : std::string("-"));
                }
                if (jsonl_)
                    print_record(out_, {{"record", "index_object_entry"},
                                        {"block", b},
                                        {"entry", entry},
                                        {"time", seconds_100ns(content_100ns(at, preroll_ms))},
                                        {"time_stored_100ns", at},
                                        {"packets", packets},
                                        {"data_offsets", bytes}});
                else
                    fprintf(out_, "%7" PRIu64 " %14s  %s\n", entry,
                            duration_100ns(content_100ns(at, preroll_ms)).c_str(), text.c_str());
                // Advances in both output forms, since the next entry's time is computed from it.
                entry++;
            }
    }

  private:
    FILE *out_;
    bool jsonl_;
};

// Reads and decodes the Index Object among the objects after the data.
Outcome read_index_object(Input &in, const TailObject &t, asf_describe::Index &x)
{
    // The lower bound protects the subtraction of 24 further down, 24 bytes being the GUID and
    // size that start an ASF object. The upper bound limits the allocation, because the size is
    // whatever the file declares.
    if (t.size < 24 || t.size > k_max_index_object)
        return Outcome::bad_file("file offset " + std::to_string(t.offset) +
                                 ": the ASF_Index_Object declares " + std::to_string(t.size) +
                                 " bytes, which this tool does not read");
    std::vector<uint8_t> bytes(static_cast<size_t>(t.size));
    const int64_t got = in.read_at(t.offset, bytes.data(), bytes.size());
    if (got < 0)
        return Outcome::io("cannot read file offset " + std::to_string(t.offset) + ": " +
                           in.error());
    // A short read is not an I/O error: the file is cut off, so it is reported as a bad file.
    if (static_cast<uint64_t>(got) < t.size)
        return Outcome::bad_file("the file ends inside the ASF_Index_Object at offset " +
                                 std::to_string(t.offset));
    // The decoder takes the body only, without the 24-byte object header.
    const auto r = asf_describe::decode_index(bytes.data() + 24, t.size - 24);
    // Assigned before the check, so the caller also gets the value that came with a decoding
    // error.
    x = r.value;
    if (!r.ok())
        return Outcome::bad_file("file offset " + std::to_string(t.offset) +
                                 ": the ASF_Index_Object does not decode: " + r.error);
    return {};
}

} // namespace

// Reads the header, then the start of the Data Object, then the objects after it; each step runs
// only if the one before succeeded. The packets themselves are not listed.
int cmd_index(Input &in, const Options &o, FILE *out)
{
    // Both JSON options give the same output here, one record per entry.
    IndexLister sink(out, o.json || o.jsonl);
    Outcome r;
    // These outlive the Demux below because the closing message needs them after it is gone.
    bool has_simple = false, has_index = false, unsized_broadcast = false;
    {
        Demux demux(in, sink);
        demux.set_strict(o.strict);
        r = demux.header();
        if (r.ok())
            r = demux.data_head();
        // A broadcast file's Data Object may state no size: nothing after its
        // packets can then be found.
        unsized_broadcast = r.ok() && demux.broadcast() && demux.data_object_size() <= 50;
        if (r.ok() && !unsized_broadcast) {
            // Reports the Simple Index through the sink, so its entries are printed before those
            // of an Index Object, wherever the two lie in the file.
            r = demux.index(o.buffer_size);
            for (const TailObject &t :
                 demux.tail_objects(demux.header_size() + demux.data_object_size())) {
                has_simple = has_simple || t.name == "ASF_Simple_Index_Object";
                // Only the first Index Object is listed, and only while nothing has failed.
                if (t.name == "ASF_Index_Object" && !has_index && r.ok()) {
                    has_index = true;
                    asf_describe::Index x;
                    r = read_index_object(in, t, x);
                    sink.index_object(x, demux.packet_size());
                }
            }
        }
        // Has to run while the Demux still exists, as it takes the demuxer as well as the outcome.
        r = with_failures(demux, r);
    }
    // For text output that would otherwise be empty. The JSON forms print no record in this case,
    // so an empty output there means no index.
    if (r.ok() && !(o.json || o.jsonl) && sink.entries == 0 && !has_index)
        fprintf(out, unsized_broadcast
                         ? "no index found: the Data Object of this broadcast file states no "
                           "size, so nothing after its packets can be found\n"
                     : has_simple ? "Simple Index: no entries\n"
                                  : "no Simple Index Object follows the Data Object\n");
    int status = finish_output(out, r.status);
    if (!r.ok())
        report_error(in, r.message);
    // The exit status is what finish_output returned, which may take the state of the output into
    // account, and not r.status directly.
    return status;
}

} // namespace asfdemux
