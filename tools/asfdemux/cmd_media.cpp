// payloads, objects and extract: the media data of the Data Object, as the
// payloads the demuxer delivers and as the media objects they make up.
#include "assemble.h"
#include "commands.h"
#include "demux.h"
#include "describe_json.h"
#include "extract_format.h"
#include "format.h"
#include "json_records.h"

#include <asf_describe.h>

#include <nlohmann/json.hpp>

#include <algorithm>
#include <cerrno>
#include <cinttypes>
#include <cstring>
#include <fcntl.h>
#include <map>
#include <memory>
#include <set>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace asfdemux
{

namespace
{

// ---------------------------------------------------------------------------
// payloads

class PayloadLister : public PayloadSink
{
  public:
    // A stream number of 0 means no filter. The filter acts only in emit(), so the faults of other
    // streams are still printed.
    PayloadLister(FILE *out, bool jsonl, unsigned only_stream)
        : PayloadSink(false), out_(out), jsonl_(jsonl), only_stream_(only_stream)
    {
    }
    // The text listing's heading, once the header is read.
    void heading()
    {
        // JSON output gets no heading, so that its lines are all records. walk() calls this after
        // its checks on the options, so a usage error leaves no heading behind.
        if (!jsonl_)
            fprintf(out_, "%7s %6s %3s %10s %10s %10s %7s %-8s  %s\n", "packet", "stream", "key",
                    "object", "offset", "pts", "size", "crc32", "extensions");
    }
    void fault(const Fault &f) override
    {
        // The base class takes the fault first and the record is an addition to that. In text mode
        // nothing is printed here.
        PayloadSink::fault(f);
        if (jsonl_)
            print_record(out_, fault_json(f));
    }

  protected:
    void emit(const Payload &p, const std::vector<uint8_t> &) override
    {
        // The payload's bytes are not used: the line is made from the fields of the Payload, its
        // CRC among them.
        if (only_stream_ != 0 && p.stream != only_stream_)
            return;
        if (jsonl_) {
            json j;
            j["record"] = "payload";
            j["packet"] = p.packet;
            j["stream"] = p.stream;
            j["key"] = p.key;
            j["media_object"] = p.media_object;
            j["offset"] = p.offset;
            // A payload without a valid time gets null in both fields, which keeps it apart from a
            // real time of 0. pts goes through content_seconds() with the preroll, while
            // pts_stored_ms is the number as the payload carries it.
            j["pts"] = p.pts_valid ? content_seconds(p.pts, preroll_ms) : json();
            j["pts_stored_ms"] = p.pts_valid ? json(p.pts) : json();
            j["size"] = p.size;
            // A size of 0 here means that none is known and becomes null, not 0.
            j["object_size"] = p.object_size != 0 ? json(p.object_size) : json();
            j["crc32"] = hex8(p.crc);
            json ext = json::array();
            for (const Extension &e : p.extensions)
                ext.push_back({{"system_bit", e.system_bit},
                               {"name", extension_system_name(e.system_bit)},
                               {"size", e.size},
                               {"crc32", hex8(e.crc)}});
            j["extensions"] = ext;
            j["complete"] = p.complete;
            print_record(out_, j);
            return;
        }
        // The extensions share the last column, parted by one blank: the first entry finds ext
        // empty and gets no blank before it, later ones do.
        std::string ext;
        for (const Extension &e : p.extensions) {
            char t[96];
            snprintf(t, sizeof t, "%s[%s %u B %s]", ext.empty() ? "" : " ",
                     extension_system_name(e.system_bit).c_str(), e.size, hex8(e.crc).c_str());
            ext += t;
        }
        // Both numbers become text first, because pts may have to be "-". The buffers hold the
        // longest values: 20 characters for the lowest 64-bit number, 10 digits for the highest
        // 32-bit one, each with its closing zero byte.
        char packet[24], pts[16];
        snprintf(packet, sizeof packet, "%" PRId64, p.packet);
        if (p.pts_valid)
            snprintf(pts, sizeof pts, "%" PRIu32, p.pts);
        else
            snprintf(pts, sizeof pts, "-");
        // The mark shares the extensions column, so it needs a blank before it only when
        // extensions stand there.
        if (!p.complete)
            ext += ext.empty() ? "(cut short)" : " (cut short)";
        // The two blanks before the last column are printed only when it has text, so a plain line
        // ends at the CRC. The widths have to stay in step with those in heading().
        fprintf(out_, "%7s %6u %3s %10" PRIu32 " %10" PRIu32 " %10s %7" PRIu64 " %s%s%s\n", packet,
                p.stream, p.key ? "K" : "-", p.media_object, p.offset, pts, p.size,
                hex8(p.crc).c_str(), ext.empty() ? "" : "  ", ext.c_str());
    }

  private:
    FILE *out_;
    bool jsonl_;
    unsigned only_stream_;
};

// ---------------------------------------------------------------------------
// objects and extract

class ObjectLister : public ObjectAssembler
{
  public:
    // As in PayloadLister, stream 0 lists all streams and the filter does not touch faults.
    ObjectLister(FILE *out, bool jsonl, unsigned only_stream)
        : out_(out), jsonl_(jsonl), only_stream_(only_stream)
    {
    }
    void heading()
    {
        // These widths are repeated in the row format of object(); change both together. The
        // remark on incomplete objects and cuts has no column title.
        if (!jsonl_)
            fprintf(out_, "%6s %10s %10s %3s %9s %-8s %7s %8s\n", "stream", "object", "pts", "key",
                    "size", "crc32", "packet", "payloads");
    }
    void fault(const Fault &f) override
    {
        // The assembler has to see the fault as well, so its own handling runs before the record
        // is printed.
        ObjectAssembler::fault(f);
        if (jsonl_)
            print_record(out_, fault_json(f));
    }

  protected:
    void object(const MediaObject &o, const std::vector<uint8_t> &) override
    {
        // Called by the assembler with an object it has put together. The bytes are ignored here;
        // StreamWriter is the one that writes them.
        if (only_stream_ != 0 && o.stream != only_stream_)
            return;
        if (jsonl_) {
            json j;
            j["record"] = "object";
            j["stream"] = o.stream;
            j["media_object"] = o.media_object;
            j["pts"] = content_seconds(o.pts, preroll_ms);
            j["pts_stored_ms"] = o.pts;
            j["key"] = o.key;
            j["size"] = o.size;
            // 0 stands for an object size that is not known and is given as null; size beside it
            // is the count for the object as assembled.
            j["object_size"] = o.object_size != 0 ? json(o.object_size) : json();
            j["crc32"] = hex8(o.crc);
            j["complete"] = o.complete;
            j["at_cut"] = o.at_cut;
            j["packet"] = o.packet;
            j["payloads"] = o.payloads;
            print_record(out_, j);
            return;
        }
        // The text row has room for one remark, and incomplete wins: an object that is both
        // incomplete and at a cut shows only "incomplete". The JSON record gives both flags.
        fprintf(out_, "%6u %10" PRIu32 " %10" PRIu32 " %3s %9" PRIu64 " %-8s %7" PRId64 " %8u%s\n",
                o.stream, o.media_object, o.pts, o.key ? "K" : "-", o.size, hex8(o.crc).c_str(),
                o.packet, o.payloads,
                !o.complete ? "  incomplete"
                : o.at_cut  ? "  at a cut"
                            : "");
    }

  private:
    FILE *out_;
    bool jsonl_;
    unsigned only_stream_;
};

// The bytes extract writes, to a file or standard output; a regular file
// can be positioned to put sizes back at the end.
class FileOutput : public ByteOutput
{
  public:
    explicit FileOutput(FILE *f) : f_(f)
    {
        // Only a regular file counts as seekable. For a pipe or a terminal, or when fstat fails,
        // rewrite() returns false and the container has to do without it.
        struct stat st;
        seekable_ = fstat(fileno(f), &st) == 0 && S_ISREG(st.st_mode);
    }
    void write(const uint8_t *p, size_t n) override
    {
        // The first failure is final: later writes are skipped, so error keeps the errno of the
        // first one and no bytes land after a gap.
        if (!failed && n > 0 && fwrite(p, 1, n, f_) != n) {
            failed = true;
            error = errno;
        }
        // Counts the bytes handed in, even after a failure. cmd_extract prints the number only
        // when no write has failed.
        written += n;
    }
    bool rewrite(uint64_t offset, const uint8_t *p, size_t n) override
    {
        // The offset is checked before it is cast to the signed off_t, where a larger value could
        // turn negative. Returning false here leaves failed unset, because being unable to go back
        // is not a write error.
        if (!seekable_ || failed || offset > static_cast<uint64_t>(INT64_MAX))
            return false;
        if (fseeko(f_, static_cast<off_t>(offset), SEEK_SET) != 0)
            return false;
        const bool ok = fwrite(p, 1, n, f_) == n;
        if (!ok) {
            failed = true;
            error = errno;
        }
        // The position goes back to the end even when the write failed, since the next write() has
        // to append. written stays as it is, because bytes were replaced and not added.
        return fseeko(f_, 0, SEEK_END) == 0 && ok;
    }
    uint64_t written = 0;
    bool failed = false;
    int error = 0;

  private:
    FILE *f_;
    bool seekable_ = false;
};

// Writes the media objects of one stream through its container.
class StreamWriter : public ObjectAssembler
{
  public:
    explicit StreamWriter(unsigned stream) : stream_(stream) {}
    // Filled by codec_data(), video() and audio() for the chosen stream. cmd_extract reads it
    // after demux.header() and adds the frame time before it chooses the container.
    StreamFormat format;
    uint64_t objects = 0, incomplete = 0;

    // After the header: the container, and where it writes.
    void start(std::unique_ptr<Container> container, ByteOutput *out)
    {
        // Until this is called, object() drops what it gets, so it has to come before demux.run().
        // The container is owned from here on; out is only borrowed and must live until finish()
        // is done.
        container_ = std::move(container);
        out_ = out;
    }
    const Container *container() const
    {
        // Null until start() has been called. cmd_extract dereferences it only when dest is set,
        // which is followed by start() at once.
        return container_.get();
    }
    void finish()
    {
        // Does nothing when start() was never reached, so cmd_extract can call it after a failed
        // header too.
        if (container_ && out_)
            container_->finish(*out_);
    }

    void codec_data(uint8_t s, const uint8_t *data, uint32_t length) override
    {
        // The bytes are copied, so format does not depend on the caller's buffer. A second call
        // for the same stream replaces the first.
        if (s == stream_)
            format.codec_data.assign(data, data + length);
    }
    void video(uint8_t s, uint32_t fourcc, uint32_t w, uint32_t h, uint32_t size) override
    {
        // The base class is told of every stream's format; only the chosen stream's values go into
        // format.
        ObjectAssembler::video(s, fourcc, w, h, size);
        if (s != stream_)
            return;
        format.type = StreamFormat::Type::video;
        format.fourcc = fourcc;
        format.width = w;
        format.height = h;
    }
    void audio(uint8_t s, uint16_t tag, uint16_t channels, uint32_t rate, uint32_t bytes_per_second,
               uint16_t block_alignment, uint16_t bits, uint16_t size) override
    {
        ObjectAssembler::audio(s, tag, channels, rate, bytes_per_second, block_alignment, bits,
                               size);
        if (s != stream_)
            return;
        format.type = StreamFormat::Type::audio;
        format.format_tag = tag;
        format.channels = channels;
        format.sample_rate = rate;
        format.bytes_per_second = bytes_per_second;
        format.block_alignment = block_alignment;
        format.bits_per_sample = bits;
    }

  protected:
    void object(const MediaObject &o, const std::vector<uint8_t> &data) override
    {
        // Objects of other streams are assembled as well and dropped here.
        if (o.stream != stream_ || !container_ || !out_)
            return;
        objects++;
        // An incomplete object is counted in both numbers and still written, so incomplete is a
        // part of objects and not an addition to it.
        if (!o.complete)
            incomplete++;
        // Both values are made signed before the subtraction, so a time before the preroll comes
        // out negative instead of wrapping: a stored 1000 ms with a preroll of 3000 ms gives
        // -2000.
        container_->object(*out_, data.data(), data.size(),
                           static_cast<int64_t>(o.pts) - static_cast<int64_t>(preroll_ms), o.key);
    }

  private:
    unsigned stream_;
    std::unique_ptr<Container> container_;
    ByteOutput *out_ = nullptr;
};

// The sentence for a --stream the file does not have, naming its streams.
std::string no_such_stream(unsigned stream, const std::set<unsigned> &streams)
{
    // The set is sorted, so the numbers come out in rising order. For stream 5 in a file with 1
    // and 2 the text ends in "the file has no stream 5 (its streams: 1, 2)".
    std::string list;
    for (unsigned s : streams)
        list += (list.empty() ? "" : ", ") + std::to_string(s);
    return "--stream " + std::to_string(stream) + ": the file has no stream " +
           std::to_string(stream) + " (its streams: " + list + ")";
}

// Header, optional seek, the run and the end check, shared by payloads and
// objects: a --stream the header does not name is a usage error; the text
// heading comes once the header is read.
template <class Lister> Outcome walk(Demux &demux, Lister &sink, const Options &o)
{
    demux.set_strict(o.strict);
    Outcome r = demux.header();
    if (!r.ok())
        return r;
    // When the header named no streams at all there is nothing to compare with, and the walk goes
    // on with the filter as given.
    if (o.stream != 0 && !sink.streams.empty() && sink.streams.count(o.stream) == 0)
        return {EXIT_USAGE, no_such_stream(o.stream, sink.streams)};
    if (!demux.has_file_properties())
        return Outcome::bad_file("the Header Object holds no ASF_File_Properties_Object, so "
                                 "the packet size is not known");
    // Without a seek the run starts right behind the header.
    uint64_t from = demux.header_size();
    // The flag and not the number decides, so --from-packet 0 also takes this path.
    if (o.from_packet_set) {
        // Past the last packet there is nothing to seek to (a broadcast
        // file does not count its packets).
        r = demux.read_data_head();
        if (!r.ok())
            return r;
        const uint64_t packets = demux.total_data_packets();
        // Packets are counted from 0: with 10 packets, 9 is the last one accepted and 10 is a
        // usage error. With no packets even 0 is refused, and the message then leaves out the
        // range, as packets - 1 would wrap.
        if (!demux.broadcast() && o.from_packet >= packets)
            return {EXIT_USAGE,
                    "--from-packet " + std::to_string(o.from_packet) +
                        ": past the last packet, the file has " +
                        (packets == 0 ? std::string("no data packets")
                                      : std::to_string(packets) + " data packets (0 to " +
                                            std::to_string(packets - 1) + ")")};
        r = demux.seek(o.from_packet);
        if (!r.ok())
            return r;
        from = demux.packet_offset(o.from_packet);
    }
    // Last step before the run: all returns above it leave the output without a heading.
    sink.heading();
    r = demux.run(from, o.buffer_size);
    if (!r.ok())
        return r;
    // The check for completeness is made only when the run itself succeeded; otherwise the run's
    // own error is returned.
    return with_failures(demux, demux.check_complete());
}

} // namespace

int cmd_payloads(Input &in, const Options &o, FILE *out)
{
    // --json and --jsonl give the same output here, one record for each payload or fault. Only
    // cmd_extract tells them apart.
    PayloadLister sink(out, o.json || o.jsonl, o.stream);
    Outcome r;
    {
        Demux demux(in, sink);
        // The sink keeps a pointer to the demuxer, which ends with this block, so calls on the
        // sink that may need it belong inside.
        sink.attach(&demux);
        r = walk(demux, sink, o);
        // Runs after a failed walk too, so that the listing has what was read up to the failure.
        sink.flush_cut();
    }
    // The output is finished first and the error reported after it. finish_output() may change the
    // status, so its result is what the command returns.
    int status = finish_output(out, r.status);
    if (!r.ok())
        report_error(in, r.message);
    return status;
}

int cmd_objects(Input &in, const Options &o, FILE *out)
{
    ObjectLister sink(out, o.json || o.jsonl, o.stream);
    Outcome r;
    {
        Demux demux(in, sink);
        sink.attach(&demux);
        r = walk(demux, sink, o);
        sink.flush_cut();
        // Comes after flush_cut(), the same order as in cmd_extract, so that a payload still held
        // back can join its object before the open objects are closed.
        sink.close_all(demux.data_cut());
    }
    int status = finish_output(out, r.status);
    if (!r.ok())
        report_error(in, r.message);
    return status;
}

namespace
{

// Without -o: the input's name less its extension (in the current
// directory), the stream number and the container's extension.
std::string output_name(const std::string &input, unsigned stream, const std::string &extension)
{
    // "/media/clip.asf" with stream 2 and the extension "bin" gives "clip.stream2.bin".
    std::string base = input == "-" ? "stream" : input;
    const size_t slash = base.rfind('/');
    if (slash != std::string::npos)
        base = base.substr(slash + 1);
    const size_t dot = base.rfind('.');
    // A dot in first place does not start an extension, so ".asf" stays whole instead of becoming
    // empty.
    if (dot != std::string::npos && dot > 0)
        base = base.substr(0, dot);
    // Reached with an empty name when the input ends in a slash.
    if (base.empty())
        base = "stream";
    return base + ".stream" + std::to_string(stream) + "." + extension;
}

// Opens a new file; an existing one only with --force.
FILE *create_output(const std::string &path, bool force, std::string &error)
{
    // O_EXCL makes the test for an existing file and its creation one step, so no other process
    // can create the file in between. With --force the old contents are cut to nothing.
    const int flags = O_WRONLY | O_CREAT | O_CLOEXEC | (force ? O_TRUNC : O_EXCL);
    const int fd = open(path.c_str(), flags, 0666);
    if (fd < 0) {
        error = errno == EEXIST ? "it exists already (--force overwrites it)"
                                : std::string("cannot create: ") + strerror(errno);
        return nullptr;
    }
    // On success the FILE owns the descriptor and fclose() closes it. On failure it has to be
    // closed here, after errno has been used, because close() may change it.
    FILE *f = fdopen(fd, "wb");
    if (f == nullptr) {
        error = std::string("cannot create: ") + strerror(errno);
        close(fd);
    }
    return f;
}

} // namespace

int cmd_extract(Input &in, const Options &o, FILE *out)
{
    // With the media bytes on standard output, the summary goes to standard error so that the two
    // do not mix.
    const bool to_stdout = o.output == "-";
    std::string path = o.output;
    FILE *dest = nullptr;
    // Declared before sink and so destroyed after it, since sink holds a plain pointer to this
    // object.
    std::unique_ptr<FileOutput> file;
    StreamWriter sink(o.stream);
    Outcome r;
    std::vector<Fault> faults;
    {
        Demux demux(in, sink);
        demux.set_strict(o.strict);
        sink.attach(&demux);
        r = demux.header();
        // The header first: the stream must be one the file has.
        if (r.ok() && !sink.streams.empty() && sink.streams.count(o.stream) == 0) {
            // This return and the one for a stream no container fits come before create_output(),
            // so neither leaves an empty file behind.
            report_error(in, no_such_stream(o.stream, sink.streams));
            return EXIT_USAGE;
        }
        if (r.ok()) {
            // The frame time comes from the extended stream properties and not from the callbacks.
            // It has to be in format before the container is chosen.
            const auto esp = extended_stream_properties(demux.header_bytes());
            if (esp.count(o.stream) != 0)
                sink.format.time_per_frame_100ns = esp.at(o.stream).average_time_per_frame;
            ContainerChoice choice = choose_container(sink.format, o.raw);
            if (!choice.container) {
                write_stderr("asfdemux: " + in.name() + ": stream " + std::to_string(o.stream) +
                             ": no container fits it, " + choice.no_container +
                             "; --raw writes its media objects as they are\n");
                return EXIT_USAGE;
            }
            // The default name needs the container's extension, so it can be made only after the
            // choice.
            if (path.empty())
                path = output_name(in.name(), o.stream, choice.container->extension);
            std::string error;
            dest = to_stdout ? out : create_output(path, o.force, error);
            if (dest == nullptr) {
                write_stderr("asfdemux: " + path + ": " + error + "\n");
                return EXIT_IO;
            }
            file = std::make_unique<FileOutput>(dest);
            // The container moves into the sink here; later code reaches it through
            // sink.container().
            sink.start(std::move(choice.container), file.get());
            if (!demux.has_file_properties()) {
                r = Outcome::bad_file("the Header Object holds no ASF_File_Properties_Object, "
                                      "so the packet size is not known");
            } else {
                r = demux.run(demux.header_size(), o.buffer_size);
                if (r.ok())
                    r = with_failures(demux, demux.check_complete());
            }
        }
        // These steps run after a failed run as well, so the objects read so far are written and
        // the container is ended. finish() comes last because close_all() can still deliver
        // objects.
        sink.flush_cut();
        sink.close_all(demux.data_cut());
        sink.finish();
        // Copied out because the demuxer ends with this block and the JSON summary below lists the
        // faults.
        faults = demux.faults();
    }
    int status = r.status;
    bool write_failed = file && file->failed;
    int write_errno = file ? file->error : 0;
    // Buffered bytes may reach the disk only in fclose(), so its result counts as a write error.
    // The test of write_failed stands last, so the file is closed in any case and an earlier errno
    // is kept. Standard output is left to finish_output().
    if (dest != nullptr && !to_stdout && fclose(dest) != 0 && !write_failed) {
        write_failed = true;
        write_errno = errno;
    }
    if (write_failed) {
        write_stderr("asfdemux: " + path + ": cannot write: " + strerror(write_errno) + "\n");
        // A write error overrides the status of the run and leaves out the summary. A message from
        // the run is still reported at the end.
        status = EXIT_IO;
    } else if (dest != nullptr) {
        // dest is set, so start() has run and the container is there. After a failed header dest
        // is null and there is no summary.
        const Container &c = *sink.container();
        if (o.json || o.jsonl) {
            json j;
            j["record"] = "extract";
            j["stream"] = o.stream;
            j["output"] = to_stdout ? "-" : path;
            j["container"] = c.what.empty() ? json() : json(c.what);
            j["extension"] = c.extension;
            j["media_objects"] = sink.objects;
            j["bytes"] = file->written;
            j["incomplete_objects"] = sink.incomplete;
            j["unconverted_objects"] = c.unconverted;
            json list = json::array();
            for (const Fault &f : faults)
                list.push_back(fault_json(f));
            j["faults"] = list;
            // False when the run or the end check failed, although the output file exists and
            // holds what could be read.
            j["complete"] = r.ok();
            // --jsonl wins over --json and gives one line instead of an indented object. The
            // replace handler is needed because a path may hold bytes that are not UTF-8, on which
            // dump() would throw by default.
            const std::string text =
                (o.jsonl ? dump_line(j) : j.dump(2, ' ', false, json::error_handler_t::replace)) +
                "\n";
            if (to_stdout)
                write_stderr(text);
            else
                fputs(text.c_str(), out);
        } else {
            char line[512];
            snprintf(line, sizeof line,
                     "stream %u: %" PRIu64 " media objects, %" PRIu64 " bytes written to %s%s%s\n",
                     o.stream, sink.objects, file->written,
                     to_stdout ? "standard output" : path.c_str(), c.what.empty() ? "" : " as ",
                     c.what.c_str());
            if (to_stdout)
                write_stderr(line);
            else
                fputs(line, out);
        }
        // Both warnings go to standard error in text and JSON mode alike and leave the exit status
        // as it is.
        if (c.unconverted > 0)
            write_stderr("asfdemux: warning: " + std::to_string(c.unconverted) + " media objects " +
                         c.unconverted_why + " were written as they are\n");
        if (sink.incomplete > 0)
            write_stderr("asfdemux: warning: " + std::to_string(sink.incomplete) +
                         " of them incomplete (missing bytes written as zeros)\n");
    }
    status = finish_output(out, status);
    if (!r.ok())
        report_error(in, r.message);
    return status;
}

} // namespace asfdemux
