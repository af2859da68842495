/*
 * Builds ASF test files in the scratch directory on demand and picks decoders for their streams.
 * The file's presence under its final name is the cache: a path that exists is returned as it
 * stands, otherwise the file is written under a name holding the process id and renamed once
 * complete. Variants with another tail start from a file that ffmpeg made, so that one is made
 * first. Failure comes back as an empty string, which callers must test before using the path.
 */
#include "fixtures.h"

#include "reference.h"

#include <cstring>
#include <filesystem>
#include <functional>
#include <mutex>
#include <random>
#include <sys/stat.h>
#include <unistd.h>

namespace gsttest
{

// Looked up by exact name in made_file. The two flags decide which test inputs go on the ffmpeg
// command line, so they must agree with the codecs: an audio-only entry such as ff_mp3.asf gets no
// picture input and no key frame option.
const MadeFile k_made_files[] = {
    {"ff_wmv2_wmav2.wmv", "-c:v wmv2 -c:a wmav2", true, true},
    {"ff_wmv1_wmav1.asf", "-c:v wmv1 -c:a wmav1", true, true},
    {"ff_msmpeg4_mp3.asf", "-c:v msmpeg4 -c:a libmp3lame", true, true},
    {"ff_mpeg4_mp2.asf", "-c:v mpeg4 -c:a mp2", true, true},
    {"ff_h264_ac3.asf", "-c:v libx264 -pix_fmt yuv420p -c:a ac3", true, true},
    {"ff_mjpeg_pcm.asf", "-c:v mjpeg -pix_fmt yuvj420p -c:a pcm_s16le", true, true},
    {"ff_adpcm.asf", "-c:a adpcm_ms", false, true},
    {"ff_mp3.asf", "-c:a libmp3lame", false, true},
};
const size_t k_made_count = sizeof k_made_files / sizeof k_made_files[0];

namespace
{

// The file `name` of the scratch directory, made by make(part) on first use
// (part: the path to write, renamed to the file on success). Test processes
// run side by side: each writes its own part file.
std::string make_once(const std::string &name, const std::function<bool(const std::string &)> &make)
{
    // Held while the file is being made, so a second thread waits and then finds it present. Being
    // recursive, it lets a make callback call make_once again on the same thread.
    static std::recursive_mutex lock;
    std::lock_guard<std::recursive_mutex> g(lock);
    std::string path = scratch_dir() + "/" + name;
    if (std::filesystem::exists(path))
        return path;
    std::string part = path + "." + std::to_string(getpid()) + ".part";
    if (!make(part) || !std::filesystem::exists(part))
        return std::string();
    // Part and final path share a directory, so the rename replaces in one step and other
    // processes see either no file or a whole one. If two processes made it at once, the later
    // rename wins.
    std::filesystem::rename(part, path);
    return path;
}

// Drops the command's output and keeps only its exit status; 0 counts as success.
bool run_ok(const std::string &cmd)
{
    int status = 0;
    run_command(cmd, &status);
    return status == 0;
}

const std::string kFfmpeg = "ffmpeg -nostdin -hide_banner -loglevel error -y";
const std::string kAv3 = " -f lavfi -i testsrc=size=160x120:rate=25:duration=3 -f lavfi -i "
                         "sine=frequency=1000:sample_rate=22050:duration=3";

// Reads n bytes, lowest first, by starting at the last one and shifting up: bytes 10 27 (hex) give
// 0x2710, or 10000. Reading past the end throws, because of at().
uint64_t le(const std::vector<uint8_t> &b, size_t at, unsigned n)
{
    uint64_t v = 0;
    for (unsigned i = n; i-- > 0;)
        v = v << 8 | b.at(at + i);
    return v;
}

// The counterpart of le for writing: appends the low n bytes of v, lowest first, and drops higher
// bits. n must not exceed 8, the width of v.
void put(std::vector<uint8_t> &b, uint64_t v, unsigned n)
{
    for (unsigned i = 0; i < n; i++)
        b.push_back(static_cast<uint8_t>(v >> (8 * i)));
}

// D6E229D3-35DA-11D1-9034-00A0C90349BE and 33000890-E5B1-11CF-89F4-00A0C90349CB
// in file order.
const uint8_t kIndexObject[16] = {0xD3, 0x29, 0xE2, 0xD6, 0xDA, 0x35, 0xD1, 0x11,
                                  0x90, 0x34, 0x00, 0xA0, 0xC9, 0x03, 0x49, 0xBE};
// 24 + 16 + 8 + 4 + 4 = 56, where the entries begin. The interval is therefore at 40 and the count
// at 52.
constexpr size_t kSimpleIndexFields = 56; // head, File ID, interval, max count, count

} // namespace

// The name becomes part of the variant's file name, so it must differ for each value; otherwise
// make_once would return another variant's file.
const char *tail_name(Tail t)
{
    switch (t) {
    case Tail::simple_index:
        return "simple_index";
    case Tail::index_object:
        return "index_object";
    case Tail::cut_index:
        return "cut_index";
    case Tail::garbage:
        return "garbage";
    case Tail::none:
        return "none";
    case Tail::misleading_index:
        return "misleading_index";
    }
    return "?";
}

std::string tail_variant(Tail t)
{
    std::string base = made_file("ff_wmv2_wmav2.wmv");
    if (base.empty())
        return base;
    return make_once(std::string("ff_tail_") + tail_name(t) + ".wmv", [&](const std::string &part) {
        Reference ref = reference_of(base);
        std::vector<uint8_t> bytes = read_file(base);
        // The 50 bytes are the Data Object's own head, which stands between the header and the
        // first packet. Everything from data_end on is the index.
        const size_t data_end = ref.header_size + 50 + ref.packets * ref.packet_size;
        std::vector<uint8_t> index(bytes.begin() + static_cast<long>(data_end), bytes.end());
        bytes.resize(data_end);
        // The Simple Index's entries: packet numbers every interval.
        const uint64_t interval = le(index, 40, 8);
        const uint32_t count = static_cast<uint32_t>(le(index, 52, 4));
        std::vector<uint32_t> packets;
        // An entry is 6 bytes, a 4-byte packet number and a 2-byte packet count, and only the
        // number is kept. Entry 2 is read at 56 + 12 = 68.
        for (uint32_t i = 0; i < count; i++)
            packets.push_back(static_cast<uint32_t>(le(index, kSimpleIndexFields + 6 * i, 4)));
        // The first stream in ref.video whose value is set; 0 means none found yet, as ASF stream
        // numbers start at 1.
        unsigned video = 0;
        for (const auto &v : ref.video)
            if (v.second && video == 0)
                video = v.first;
        switch (t) {
        case Tail::simple_index:
            bytes.insert(bytes.end(), index.begin(), index.end());
            break;
        case Tail::index_object: {
            // One specifier (the video stream, nearest past data packet),
            // one block at the first packet, the entries as byte offsets.
            std::vector<uint8_t> o(kIndexObject, kIndexObject + 16);
            // The object's size must match the fields put below: 50 fixed bytes plus 4 for each
            // entry, so 5 entries give 70. The count is widened first to keep the product from
            // wrapping at 32 bits.
            put(o, 24 + 4 + 2 + 4 + 4 + 4 + 8 + 4 * uint64_t{count}, 8);
            // The Simple Index counts in 100 ns units, the Index Object in milliseconds:
            // 10,000,000 becomes 1000.
            put(o, interval / 10000, 4);
            put(o, 1, 2);
            put(o, 1, 4);
            put(o, video, 2);
            put(o, 1, 2);
            put(o, count, 4);
            // The block position is 0, so the entries below are offsets from the first packet.
            // With packets of 3200 bytes, packet 3 becomes 9600.
            put(o, 0, 8);
            for (uint32_t p : packets)
                put(o, uint64_t{p} * ref.packet_size, 4);
            bytes.insert(bytes.end(), o.begin(), o.end());
            break;
        }
        // The size field in the copied head still states the full length, so the object claims
        // more bytes than the file has.
        case Tail::cut_index:
            bytes.insert(bytes.end(), index.begin(),
                         index.begin() + static_cast<long>(index.size() / 2));
            break;
        case Tail::garbage: {
            // The fixed seed gives the same bytes in every run.
            std::mt19937 rng(33);
            for (int i = 0; i < 3000; i++)
                bytes.push_back(static_cast<uint8_t>(rng()));
            break;
        }
        case Tail::none:
            break;
        case Tail::misleading_index:
            // Only the packet number of each entry is overwritten, lowest byte first; the head and
            // the packet counts stay. With 300 packets, 299 is written as 2B 01 00 00 (hex).
            for (uint32_t i = 0; i < count; i++) {
                const size_t at = kSimpleIndexFields + 6 * i;
                for (unsigned k = 0; k < 4; k++)
                    index[at + k] = static_cast<uint8_t>((ref.packets - 1) >> (8 * k));
            }
            bytes.insert(bytes.end(), index.begin(), index.end());
            break;
        }
        write_file(part, bytes);
        return true;
    });
}

// A path in double quotes, for a shell command.
std::string quoted(const std::string &path)
{
    return "\"" + path + "\"";
}

std::string offset_file()
{
    return make_once("ff_offset100.wmv", [](const std::string &part) {
        return run_ok(kFfmpeg + kAv3 + " -c:v wmv2 -c:a wmav2 -g 25 -output_ts_offset 100 -f asf " +
                      quoted(part));
    });
}

std::string asfmux_file()
{
    // Both branches last about 3 s: 75 frames at 25 per second, and 66 buffers of 1000 samples at
    // 22050 per second, which is 2.99 s.
    return make_once("gst_asfmux.wmv", [](const std::string &part) {
        return run_ok("gst-launch-1.0 -q videotestsrc num-buffers=75 ! "
                      "video/x-raw,width=160,height=120,framerate=25/1 ! avenc_wmv2 ! "
                      "asfmux name=m ! filesink location=" +
                      quoted(part) +
                      " audiotestsrc num-buffers=66 samplesperbuffer=1000 ! "
                      "audio/x-raw,rate=22050,channels=1 ! avenc_wmav2 ! m.");
    });
}

std::string vlc_file()
{
    std::string base = made_file("ff_wmv2_wmav2.wmv");
    std::string made = make_once("vlc.asf", [&](const std::string &part) {
        if (!run_ok("command -v cvlc >/dev/null"))
            return false;
        // VLC refuses to run as root: it runs as nobody, in a directory of
        // its own.
        char dir[] = "/tmp/asfpushdemux-vlc-XXXXXX";
        if (mkdtemp(dir) == nullptr)
            return false;
        // mkdtemp makes the directory accessible to its owner only, so another user could neither
        // read the input nor write the output without this.
        chmod(dir, 0777);
        const std::string in = std::string(dir) + "/in.wmv", out = std::string(dir) + "/out.asf";
        std::filesystem::copy_file(base, in);
        chmod(in.c_str(), 0644);
        std::string as =
            geteuid() == 0 ? "setpriv --reuid=65534 --regid=65534 --clear-groups " : "";
        // HOME points into the temporary directory, giving VLC a place it can write. Exit status
        // alone is not enough: the output must also exist and not be empty.
        bool ok = run_ok(as + "env HOME=" + dir + " cvlc -q --no-interact " + quoted(in) +
                         " --sout '#transcode{vcodec=WMV2,acodec=wma2}:std{access=file,mux=asf,"
                         "dst=" +
                         out + "}' vlc://quit >/dev/null 2>&1") &&
                  std::filesystem::exists(out) && std::filesystem::file_size(out) > 0;
        // A copy works even when /tmp and the scratch directory are on different file systems,
        // where a rename would fail.
        if (ok)
            std::filesystem::copy_file(out, part);
        std::filesystem::remove_all(dir);
        return ok;
    });
    // A failure is not remembered, so the next call tries VLC again before falling back.
    return made.empty() ? tail_variant(Tail::index_object) : made;
}

std::string chapters_file()
{
    return make_once("ff_chapters.wmv", [](const std::string &part) {
        // Named after the part file, so processes running side by side do not share it.
        const std::string meta = part + ".txt";
        const std::string m = ";FFMETADATA1\n[CHAPTER]\nTIMEBASE=1/1000\nSTART=0\nEND=1500\n"
                              "title=Intro\n[CHAPTER]\nTIMEBASE=1/1000\nSTART=1500\nEND=3000\n"
                              "title=Second part\n";
        write_file(meta, std::vector<uint8_t>(m.begin(), m.end()));
        // Input 0 is the picture, 1 the tone and 2 the metadata text, which supplies chapters but
        // no stream. At a time base of 1/1000, the chapters meet at 1.5 s.
        bool ok = run_ok(kFfmpeg + kAv3 + " -i " + quoted(meta) +
                         " -map 0 -map 1 -map_metadata 2 -map_chapters 2 -c:v wmv2 -c:a wmav2 "
                         "-g 25 -metadata:s:v:0 language=eng -metadata:s:a:0 language=fre -f asf " +
                         quoted(part));
        std::filesystem::remove(meta);
        return ok;
    });
}

std::string made_file(const MadeFile &f)
{
    static std::mutex lock;
    std::lock_guard<std::mutex> g(lock);
    std::string path = scratch_dir() + "/" + f.name;
    if (std::filesystem::exists(path))
        return path;
    std::string cmd = "ffmpeg -nostdin -hide_banner -loglevel error -y";
    if (f.video)
        cmd += " -f lavfi -i testsrc=size=160x120:rate=25:duration=4";
    if (f.audio)
        cmd += " -f lavfi -i sine=frequency=1000:sample_rate=22050:duration=4";
    cmd += std::string(" ") + f.codecs;
    if (f.video)
        cmd += " -g 25";
    // Test processes run side by side: each writes its own part file.
    std::string part = path + "." + std::to_string(getpid()) + ".part";
    // The mv runs only if ffmpeg succeeded, and the status covers both.
    cmd += " -f asf \"" + part + "\" && mv \"" + part + "\" \"" + path + "\"";
    int status = 0;
    run_command(cmd, &status);
    return status == 0 ? path : std::string();
}

std::string made_file(const std::string &name)
{
    for (size_t i = 0; i < k_made_count; i++)
        if (name == k_made_files[i].name)
            return made_file(k_made_files[i]);
    return std::string();
}

std::string libav_decoder(const GstCaps *caps)
{
    // Only the first structure is looked at, so the caps must have one. When a version or layer
    // field is missing, the test fails and control falls through to the empty string at the end.
    const GstStructure *s = gst_caps_get_structure(caps, 0);
    const char *name = gst_structure_get_name(s);
    int v = 0;
    if (strcmp(name, "video/x-wmv") == 0 && gst_structure_get_int(s, "wmvversion", &v))
        return "avdec_wmv" + std::to_string(v);
    if (strcmp(name, "audio/x-wma") == 0 && gst_structure_get_int(s, "wmaversion", &v))
        return v <= 2   ? "avdec_wmav" + std::to_string(v)
               : v == 3 ? "avdec_wmapro"
                        : "avdec_wmalossless";
    if (strcmp(name, "video/x-msmpeg") == 0 && gst_structure_get_int(s, "msmpegversion", &v))
        return v == 43 ? "avdec_msmpeg4" : v == 42 ? "avdec_msmpeg4v2" : "avdec_msmpeg4v1";
    if (strcmp(name, "video/mpeg") == 0)
        return "avdec_mpeg4";
    // The parser comes first so that the decoder gets whole frames. A layer other than 3 takes the
    // mp2 decoder.
    if (strcmp(name, "audio/mpeg") == 0 && gst_structure_get_int(s, "layer", &v))
        return v == 3 ? "mpegaudioparse ! avdec_mp3" : "mpegaudioparse ! avdec_mp2float";
    if (strcmp(name, "audio/x-ac3") == 0)
        return "avdec_ac3";
    if (strcmp(name, "audio/x-adpcm") == 0)
        return "avdec_adpcm_ms";
    if (strcmp(name, "image/jpeg") == 0)
        return "avdec_mjpeg";
    if (strcmp(name, "video/x-h264") == 0)
        return "avdec_h264";
    return std::string();
}

} // namespace gsttest
