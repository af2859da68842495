/*
 * Supplies the expected side of the tests: it runs the command-line tool on a media file and turns
 * its JSON into a Reference of header values and per-stream objects. reference_of rests on
 * run_command for both tool calls and throws when either exits with a nonzero status. The other
 * functions are file helpers: reading and writing bytes, listing the sample files, making test
 * names, and creating the scratch directory on first use.
 */
#include "reference.h"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <sys/wait.h>

namespace gsttest
{

// Returns what the command wrote to standard output, read to its end before pclose waits for the
// exit. status gets the exit code, or -1 when the shell did not exit normally; a nonzero exit does
// not throw.
std::string run_command(const std::string &command, int *status)
{
    std::string out;
    FILE *p = popen(command.c_str(), "r");
    if (p == nullptr)
        throw std::runtime_error("cannot run " + command);
    char buf[65536];
    size_t n;
    while ((n = fread(buf, 1, sizeof buf, p)) > 0)
        out.append(buf, n);
    int st = pclose(p);
    if (status != nullptr)
        *status = WIFEXITED(st) ? WEXITSTATUS(st) : -1;
    return out;
}

// A file that cannot be opened gives an empty vector, the same as an empty file.
std::vector<uint8_t> read_file(const std::string &path)
{
    std::ifstream f(path, std::ios::binary);
    return std::vector<uint8_t>(std::istreambuf_iterator<char>(f), {});
}

void write_file(const std::string &path, const std::vector<uint8_t> &bytes)
{
    std::ofstream f(path, std::ios::binary | std::ios::trunc);
    f.write(reinterpret_cast<const char *>(bytes.data()),
            static_cast<std::streamsize>(bytes.size()));
}

const std::string &scratch_dir()
{
    static const std::string dir = [] {
        std::string d = std::string(GST_TEST_SCRATCH_DIR);
        std::filesystem::create_directories(d);
        return d;
    }();
    return dir;
}

// GoogleTest takes only letters, digits and underscores in parameter names: "dir/a-b.wmv" becomes
// "a_b". Files that differ just in directory or extension get the same name.
std::string test_name(const std::string &path)
{
    std::string n = std::filesystem::path(path).stem().string();
    for (char &c : n)
        if (!isalnum(static_cast<unsigned char>(c)))
            c = '_';
    return n;
}

std::vector<std::string> corpus_files()
{
    std::vector<std::string> files;
    for (const auto &e : std::filesystem::directory_iterator(GST_TEST_DATA_DIR)) {
        std::string ext = e.path().extension().string();
        if (e.is_regular_file() && (ext == ".asf" || ext == ".wmv" || ext == ".wma"))
            files.push_back(e.path().string());
    }
    // Directory order is unspecified; sorting keeps the list stable between runs.
    std::sort(files.begin(), files.end());
    return files;
}

Reference reference_of(const std::string &path)
{
    using json = nlohmann::json;
    Reference r;
    int status = 0;
    std::string info =
        run_command(std::string(GST_TEST_TOOL) + " info \"" + path + "\" --json", &status);
    if (status != 0)
        throw std::runtime_error("asfdemux info failed on " + path);
    json j = json::parse(info);
    r.preroll_ms = j["file"]["preroll_ms"].get<uint64_t>();
    r.header_size = j["header_size"].get<uint64_t>();
    r.packet_size = j["file"]["max_packet_size"].get<uint32_t>();
    r.packets = j["file"]["stored"]["data_packets_count"].get<uint64_t>();
    r.play_duration = j["file"]["stored"]["play_duration_100ns"].get<uint64_t>();
    // Other stream types get no entry; the value is true for video, false for audio.
    for (const auto &s : j["streams"])
        if (s["type"] == "video" || s["type"] == "audio")
            r.video[s["number"].get<unsigned>()] = s["type"] == "video";

    std::string objects =
        run_command(std::string(GST_TEST_TOOL) + " objects \"" + path + "\" --jsonl", &status);
    if (status != 0)
        throw std::runtime_error("asfdemux objects failed on " + path);
    std::istringstream lines(objects);
    std::string line;
    while (std::getline(lines, line)) {
        if (line.empty())
            continue;
        json o = json::parse(line);
        if (o["record"] != "object")
            continue; // a fault
        Object ob;
        ob.size = o["size"].get<uint64_t>();
        // The checksum is hexadecimal text: "000000ff" gives 255.
        ob.crc = static_cast<uint32_t>(std::stoul(o["crc32"].get<std::string>(), nullptr, 16));
        ob.pts_ms = o["pts_stored_ms"].get<uint32_t>();
        ob.key = o["key"].get<bool>();
        ob.complete = o["complete"].get<bool>();
        ob.packet = o["packet"].get<int64_t>();
        r.objects[o["stream"].get<unsigned>()].push_back(ob);
    }
    return r;
}

} // namespace gsttest
