// The public header from C++: the functions keep their C names (the program
// links against the shared library) and a header walk works as from C.
//
//   c_api_cxx_link FILE
#include <asf_demux.h>

#include <cstdio>
#include <cstdlib>
#include <vector>

namespace
{

// Filled by the callbacks below through the user pointer given to asf_demux_init, so it has to
// outlive the asf_demux call.
struct Seen {
    uint64_t packets = 0;
    unsigned streams = 0;
};

extern "C" void on_file(void *user, uint64_t, uint64_t, uint64_t packets, uint64_t, uint64_t,
                        uint64_t, uint32_t, uint32_t, uint32_t, uint8_t, uint8_t)
{
    static_cast<Seen *>(user)->packets = packets;
}

extern "C" void on_video(void *user, uint8_t, uint32_t, uint32_t, uint32_t, const uint8_t *,
                         uint32_t, uint32_t)
{
    static_cast<Seen *>(user)->streams++;
}

extern "C" void on_audio(void *user, uint8_t, uint16_t, uint16_t, uint32_t, uint32_t, uint16_t,
                         uint16_t, const uint8_t *, uint32_t, uint16_t)
{
    static_cast<Seen *>(user)->streams++;
}

} // namespace

int main(int argc, char **argv)
{
    if (argc != 2)
        return 2;
    std::FILE *f = std::fopen(argv[1], "rb");
    if (f == nullptr)
        return 2;
    std::vector<uint8_t> file;
    int c;
    while ((c = std::fgetc(f)) != EOF)
        file.push_back(static_cast<uint8_t>(c));
    std::fclose(f);
    // The size field read next occupies bytes 16 to 23, after the 16-byte GUID.
    if (file.size() < 24)
        return 2;
    uint64_t header = 0;
    // Little-endian, so the highest byte goes in first: 1E 02 followed by six zeros gives 0x021E,
    // 542.
    for (int i = 7; i >= 0; i--)
        header = header << 8 | file[16 + static_cast<size_t>(i)];
    // The packet count ends 48 bytes into the object that follows the header: GUID 16, size 8,
    // File ID 16, count 8.
    if (header + 48 > file.size())
        return 2;
    uint64_t packets = 0;
    for (int i = 7; i >= 0; i--)
        packets = packets << 8 | file[header + 40 + static_cast<size_t>(i)];

    // The record's size is obtained from the library at run time, hence raw memory that
    // asf_demux_init must set up before any other call.
    asf_demux_state_t *st =
        static_cast<asf_demux_state_t *>(std::malloc(asf_demux_state_t_getsize()));
    Seen seen;
    if (st == nullptr || asf_demux_init(st, &seen) != 0)
        return 1;
    asf_demux_register_callbacks(st, nullptr, on_file, nullptr, on_video, on_audio, nullptr,
                                 nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr,
                                 nullptr, nullptr, nullptr);
    // Only the header's bytes are passed, so -1 is the expected result: the data phase wants more
    // input. Since -1 alone could also mean a failure, the finished flag and the header size are
    // tested with it.
    int32_t result = asf_demux(st, file.data(), header);
    bool ok = result == -1 && asf_demux_finished_parsing_header(st) == 1 &&
              asf_demux_get_header_objects_size(st) == header && seen.streams > 0;
    // Data Packets Count of the File Properties Object equals the Data
    // Object's Total Data Packets in this file.
    ok = ok && seen.packets == packets;
    std::free(st);
    std::printf("%s: header %llu bytes, %u streams, %llu packets: %s\n", argv[1],
                static_cast<unsigned long long>(header), seen.streams,
                static_cast<unsigned long long>(seen.packets), ok ? "ok" : "FAILED");
    return ok ? 0 : 1;
}
