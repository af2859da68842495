/*
 * Makes media files on demand by running ffmpeg, and maps a demuxer pad's caps to a libav decoder
 * chain. A lookup by name goes through the table to the overload that runs ffmpeg. The file it
 * leaves in the scratch directory is reused by later calls and by other processes that look there.
 * Failure or an unknown input comes back as an empty string, so callers must test for that.
 */
#include "fixtures.h"

#include "reference.h"

#include <cstring>
#include <filesystem>
#include <mutex>
#include <unistd.h>

namespace gsttest
{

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

std::string made_file(const MadeFile &f)
{
    // Held while ffmpeg runs, so a second thread asking for the same file waits and then finds it
    // made.
    static std::mutex lock;
    std::lock_guard<std::mutex> g(lock);
    std::string path = scratch_dir() + "/" + f.name;
    // Existence is the only test: after a change to the table's arguments, a file already in the
    // scratch directory is still returned as it is.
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
    // The muxer is named because the .part suffix tells ffmpeg nothing. The final name appears
    // only after ffmpeg succeeded, and the rename stays within one directory, so no process finds
    // a half-written file.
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
    const GstStructure *s = gst_caps_get_structure(caps, 0);
    const char *name = gst_structure_get_name(s);
    int v = 0;
    // A missing version field makes the test fail and falls through to the empty string at the
    // end.
    if (strcmp(name, "video/x-wmv") == 0 && gst_structure_get_int(s, "wmvversion", &v))
        return "avdec_wmv" + std::to_string(v);
    // Versions 1 and 2 go into the decoder's name (2 gives avdec_wmav2), 3 is wmapro, and any
    // other value is taken as lossless.
    if (strcmp(name, "audio/x-wma") == 0 && gst_structure_get_int(s, "wmaversion", &v))
        return v <= 2   ? "avdec_wmav" + std::to_string(v)
               : v == 3 ? "avdec_wmapro"
                        : "avdec_wmalossless";
    if (strcmp(name, "video/x-msmpeg") == 0 && gst_structure_get_int(s, "msmpegversion", &v))
        return v == 43 ? "avdec_msmpeg4" : v == 42 ? "avdec_msmpeg4v2" : "avdec_msmpeg4v1";
    if (strcmp(name, "video/mpeg") == 0)
        return "avdec_mpeg4";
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
