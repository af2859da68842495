// What the asfdemux tool says about a file: the references the element's
// output is checked against.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <vector>

namespace gsttest
{

struct Object {
    uint64_t size = 0;
    uint32_t crc = 0;
    uint32_t pts_ms = 0; // as stored: the preroll included
    bool key = false;
    bool complete = true;
    int64_t packet = -1;
};

struct Reference {
    uint64_t preroll_ms = 0;
    uint64_t header_size = 0;
    uint32_t packet_size = 0;
    uint64_t packets = 0;
    uint64_t play_duration = 0;                      // 100 ns, the preroll included
    std::map<unsigned, bool> video;                  // audio and video streams -> is video
    std::map<unsigned, std::vector<Object>> objects; // by stream, in order
};

// Runs `asfdemux info FILE --json` and `asfdemux objects FILE --jsonl`.
Reference reference_of(const std::string &path);

// Runs a command; its standard output, and its exit status in *status.
std::string run_command(const std::string &command, int *status = nullptr);

// The file's bytes.
std::vector<uint8_t> read_file(const std::string &path);
void write_file(const std::string &path, const std::vector<uint8_t> &bytes);

// A directory for files the tests make, under the build tree.
const std::string &scratch_dir();

// A test name from a file's name: its stem, with every character that is not
// a letter or a digit as '_'.
std::string test_name(const std::string &path);

// The corpus files of the repository (tests/data/*.asf, *.wmv), sorted.
std::vector<std::string> corpus_files();

} // namespace gsttest
