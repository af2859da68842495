// The demuxer allocates nothing at run time. An interposed allocator (malloc,
// calloc, realloc, free, the aligned forms and every operator new and
// delete; under the address sanitizer, which owns the allocator, its
// allocation hooks instead) counts the calls made while one of the
// demuxer's functions runs, with every callback registered (the callbacks
// here allocate nothing), over:
//   1. a buffer that fails a format check: the first line the process ever
//      writes to standard error is the library's diagnostic, and standard
//      output, flushed after each header child, has never been used;
//   2. the sample files, whole and in small buffers, played again from a
//      packet, their index read on their own, and positioned by a seek,
//      after this program has written to standard output;
//   3. inputs that fail checks in every phase.
// The program itself allocates only outside those calls.
#include "asf_demux_internal.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>
#include <string>
#include <unistd.h>
#include <vector>

namespace
{
volatile int g_inside = 0;
unsigned long g_allocations = 0;
unsigned long g_releases = 0;
} // namespace

#if defined(__SANITIZE_ADDRESS__)
#define ASF_ASAN 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define ASF_ASAN 1
#endif
#endif

#ifdef ASF_ASAN
#include <sanitizer/allocator_interface.h>

static void on_malloc(const volatile void *, size_t)
{
    if (g_inside)
        g_allocations++;
}
static void on_free(const volatile void *)
{
    if (g_inside)
        g_releases++;
}
static const char *install_counter()
{
    __sanitizer_install_malloc_and_free_hooks(on_malloc, on_free);
    return "address sanitizer allocation hooks";
}
#else
extern "C" {
void *__libc_malloc(size_t);
void *__libc_calloc(size_t, size_t);
void *__libc_realloc(void *, size_t);
void *__libc_memalign(size_t, size_t);
void __libc_free(void *);

static void count_allocation()
{
    if (g_inside)
        g_allocations++;
}

void *malloc(size_t n)
{
    count_allocation();
    return __libc_malloc(n);
}
void *calloc(size_t n, size_t m)
{
    count_allocation();
    return __libc_calloc(n, m);
}
void *realloc(void *p, size_t n)
{
    count_allocation();
    return __libc_realloc(p, n);
}
void free(void *p)
{
    if (g_inside && p != nullptr)
        g_releases++;
    __libc_free(p);
}
void *memalign(size_t a, size_t n)
{
    count_allocation();
    return __libc_memalign(a, n);
}
void *aligned_alloc(size_t a, size_t n)
{
    count_allocation();
    return __libc_memalign(a, n);
}
int posix_memalign(void **p, size_t a, size_t n)
{
    count_allocation();
    void *r = __libc_memalign(a, n);
    if (r == nullptr)
        return ENOMEM;
    *p = r;
    return 0;
}
void *valloc(size_t n)
{
    count_allocation();
    return __libc_memalign(size_t(sysconf(_SC_PAGESIZE)), n);
}
}

static void *new_of(size_t n)
{
    void *p = malloc(n == 0 ? 1 : n);
    if (p == nullptr)
        std::abort();
    return p;
}
void *operator new(size_t n)
{
    return new_of(n);
}
void *operator new[](size_t n)
{
    return new_of(n);
}
void *operator new(size_t n, const std::nothrow_t &) noexcept
{
    return malloc(n == 0 ? 1 : n);
}
void *operator new[](size_t n, const std::nothrow_t &) noexcept
{
    return malloc(n == 0 ? 1 : n);
}
void *operator new(size_t n, std::align_val_t a)
{
    void *p = aligned_alloc(size_t(a), n == 0 ? size_t(a) : n);
    if (p == nullptr)
        std::abort();
    return p;
}
void *operator new[](size_t n, std::align_val_t a)
{
    return operator new(n, a);
}
void operator delete(void *p) noexcept
{
    free(p);
}
void operator delete[](void *p) noexcept
{
    free(p);
}
void operator delete(void *p, size_t) noexcept
{
    free(p);
}
void operator delete[](void *p, size_t) noexcept
{
    free(p);
}
void operator delete(void *p, std::align_val_t) noexcept
{
    free(p);
}
void operator delete[](void *p, std::align_val_t) noexcept
{
    free(p);
}
void operator delete(void *p, size_t, std::align_val_t) noexcept
{
    free(p);
}
void operator delete[](void *p, size_t, std::align_val_t) noexcept
{
    free(p);
}

static const char *install_counter()
{
    return "interposed allocator";
}
#endif

namespace
{

// ---------------------------------------------------------------------------
// Callbacks that allocate nothing
// ---------------------------------------------------------------------------

unsigned long g_callbacks = 0;
unsigned long g_payload_bytes = 0;
unsigned long g_index_entries = 0;

void cb_unknown(void *, const uint8_t *, const asf_guid_t *, const uint8_t *, uint64_t, uint64_t)
{
    g_callbacks++;
}
void cb_file(void *, uint64_t, uint64_t, uint64_t, uint64_t, uint64_t, uint64_t, uint32_t, uint32_t,
             uint32_t, uint8_t, uint8_t)
{
    g_callbacks++;
}
void cb_bitrate(void *, uint8_t, uint32_t)
{
    g_callbacks++;
}
void cb_video(void *, uint8_t, uint32_t, uint32_t, uint32_t, const uint8_t *, uint32_t, uint32_t)
{
    g_callbacks++;
}
void cb_audio(void *, uint8_t, uint16_t, uint16_t, uint32_t, uint32_t, uint16_t, uint16_t,
              const uint8_t *, uint32_t, uint16_t)
{
    g_callbacks++;
}
void cb_exclusion(void *, uint32_t, uint16_t, uint8_t, uint8_t)
{
    g_callbacks++;
}
void cb_content_encryption(void *, const uint8_t *, uint32_t, uint32_t, const uint8_t *, uint32_t,
                           uint32_t, const uint8_t *, uint32_t, uint32_t)
{
    g_callbacks++;
}
void cb_data(void *, const uint8_t *, uint32_t, uint32_t)
{
    g_callbacks++;
}
void cb_extension(void *, uint8_t, uint32_t, uint8_t, uint16_t, const uint8_t *, uint16_t, uint16_t,
                  uint16_t)
{
    g_callbacks++;
}
void cb_language(void *, uint16_t, uint16_t, const uint8_t *, uint8_t, uint8_t)
{
    g_callbacks++;
}
void cb_extended_stream(void *, uint16_t, uint16_t, uint16_t, uint16_t, uint16_t, const uint8_t *,
                        uint16_t, uint16_t, uint16_t, uint16_t)
{
    g_callbacks++;
}
void cb_payload(void *, uint8_t, const uint8_t *, uint32_t size, uint32_t, uint8_t, uint32_t,
                uint8_t, uint32_t, uint8_t, uint32_t)
{
    g_callbacks++;
    g_payload_bytes += size;
}
void cb_index(void *, uint8_t, uint32_t, uint32_t, uint64_t, uint32_t, uint16_t)
{
    g_callbacks++;
    g_index_entries++;
}
void cb_reserved(void *)
{
    g_callbacks++;
}
void cb_metadata(void *, uint16_t, uint32_t, uint32_t)
{
    g_callbacks++;
}

// ---------------------------------------------------------------------------
// The demuxer's functions, counted
// ---------------------------------------------------------------------------

struct Window {
    Window()
    {
        g_inside = 1;
    }
    ~Window()
    {
        g_inside = 0;
    }
};

void init(asf_demux_state_t *st)
{
    Window w;
    asf_demux_init(st, nullptr);
    asf_demux_register_callbacks(st, cb_unknown, cb_file, cb_bitrate, cb_video, cb_audio,
                                 cb_exclusion, cb_content_encryption, cb_data, cb_extension,
                                 cb_data, cb_language, cb_extended_stream, cb_payload, cb_index,
                                 cb_reserved, cb_metadata);
}

int32_t demux(asf_demux_state_t *st, const uint8_t *p, size_t n)
{
    Window w;
    return asf_demux(st, p, n);
}

// Feeds bytes[from..] in pieces of `chunk` bytes (the first piece `first`
// bytes when not 0), each piece its own allocation made outside the window.
void feed(asf_demux_state_t *st, const std::vector<uint8_t> &bytes, size_t from, size_t first,
          size_t chunk, bool index)
{
    size_t at = from;
    while (at < bytes.size()) {
        size_t n = (at == from && first != 0) ? first : chunk;
        if (n > bytes.size() - at)
            n = bytes.size() - at;
        std::vector<uint8_t> piece(bytes.begin() + long(at), bytes.begin() + long(at + n));
        Window w;
        if (index)
            asf_demux_construct_index(st, piece.data(), piece.size());
        else
            asf_demux(st, piece.data(), piece.size());
        at += n;
    }
}

std::vector<uint8_t> read_file(const char *name)
{
    std::string path = std::string(ASF_TEST_DATA_DIR) + "/" + name;
    std::vector<uint8_t> out;
    FILE *f = std::fopen(path.c_str(), "rb");
    if (f == nullptr) {
        std::printf("cannot read %s\n", path.c_str());
        std::exit(1);
    }
    uint8_t buf[65536];
    size_t n;
    while ((n = std::fread(buf, 1, sizeof buf, f)) > 0)
        out.insert(out.end(), buf, buf + n);
    std::fclose(f);
    return out;
}

uint64_t le64(const std::vector<uint8_t> &b, size_t at)
{
    uint64_t v = 0;
    for (int k = 0; k < 8 && at + size_t(k) < b.size(); k++)
        v |= uint64_t(b[at + size_t(k)]) << (8 * k);
    return v;
}

unsigned long g_failures = 0;

void report(const char *what)
{
    std::printf("%-58s allocations %lu, releases %lu\n", what, g_allocations, g_releases);
    if (g_allocations != 0 || g_releases != 0)
        g_failures++;
    g_allocations = g_releases = 0;
}

} // namespace

int main()
{
    const char *mode = install_counter();
    std::vector<uint64_t> storage(asf_demux_state_t_getsize() / sizeof(uint64_t) + 1);
    asf_demux_state_t *st = reinterpret_cast<asf_demux_state_t *>(storage.data());

    // 1. First use of standard error, inside the library: 16 bytes that are
    // not a Header Object GUID. Then a header child dispatched, which
    // flushes standard output (never written to yet).
    // The counter sees allocations, also those made inside the C library:
    // fopen allocates its stream.
    {
        Window w;
        FILE *f = std::fopen("/dev/null", "r");
        if (f != nullptr)
            std::fclose(f);
    }
    if (g_allocations == 0 || g_releases == 0) {
        std::printf("the allocation counter does not work (%s)\n", mode);
        return 1;
    }
    g_allocations = g_releases = 0;

    // Standard error goes to a file of ours (descriptor 2 only: the stream
    // is left untouched), so that the diagnostic lines can be seen.
    char name[] = "/tmp/asf_no_heap_XXXXXX";
    const int diagnostics = mkstemp(name);
    if (diagnostics < 0)
        return 2;
    unlink(name);
    const int saved_stderr = dup(2);
    dup2(diagnostics, 2);

    static const uint8_t not_a_header[16] = {1, 2, 3};
    init(st);
    demux(st, not_a_header, sizeof not_a_header);
    std::vector<uint8_t> audio = read_file("audio_wmav2.asf");
    init(st);
    demux(st, audio.data(), size_t(le64(audio, 16)));
    std::printf("counted with: %s\n", mode);
    report("first diagnostic line and first flush of standard output");
    if (lseek(diagnostics, 0, SEEK_CUR) <= 0) {
        std::printf("the diagnostic line was not written\n");
        g_failures++;
    }

    // 2. The sample files.
    const char *files[] = {"audio_wmav2.asf", "av_wmv2.wmv", "audio_noec_padded.asf",
                           "extensions_espo.asf"};
    unsigned long payload_bytes = 0;
    for (const char *name : files) {
        std::vector<uint8_t> file = read_file(name);
        const size_t header = size_t(le64(file, 16));
        const size_t chunks[] = {file.size(), 4096, 7};
        for (size_t chunk : chunks) {
            init(st);
            feed(st, file, 0, header, chunk, false);
            payload_bytes += g_payload_bytes;
            g_payload_bytes = 0;
            // Again from packet 1, then the index on its own.
            {
                Window w;
                asf_demux_reset_packet(st, 1);
            }
            feed(st, file, size_t(st->position_in_file), 0, chunk, false);
            {
                Window w;
                asf_demux_init_index_construction(st);
            }
            size_t index_at = size_t(st->header_objects_size + st->data_objects_size);
            feed(st, file, index_at, 0, chunk, true);
        }
        // A fresh record positioned at packet 2 by a seek.
        init(st);
        int32_t r;
        {
            Window w;
            r = asf_demux_seek(st, file.data(), header + 50, 2);
        }
        if (r == 1)
            feed(st, file, size_t(st->position_in_file), 0, 4096, false);
        char what[128];
        std::snprintf(what, sizeof what, "%s (whole, 4096, 7; reset, index, seek)", name);
        report(what);
    }
    if (payload_bytes == 0 || g_index_entries == 0) {
        std::printf("the sample files delivered no payload or no index entry\n");
        g_failures++;
    }

    // 3. Failed checks in every phase: a Data Object GUID that is wrong, a
    // packet that breaks the format, an index object of size 0, a buffer
    // position set past the file size.
    {
        std::vector<uint8_t> bad = audio;
        size_t header = size_t(le64(audio, 16));
        bad[header] ^= 0xFF; // Data Object GUID
        init(st);
        feed(st, bad, 0, header, 4096, false);
        bad = audio;
        bad[header + 50] = 0x8F; // error correction length 15
        init(st);
        feed(st, bad, 0, header, 4096, false);
        init(st);
        feed(st, audio, 0, header, 4096, false);
        {
            Window w;
            asf_demux_init_index_construction(st);
        }
        static const uint8_t empty_object[24] = {0x90, 0x08, 0x00, 0x33}; // size 0
        {
            Window w;
            asf_demux_construct_index(st, empty_object, sizeof empty_object);
            asf_demux_set_position_in_file(st, UINT64_MAX);
        }
        report("inputs that fail checks in each phase");
    }
    dup2(saved_stderr, 2);
    std::printf("%lu callbacks made, %lld bytes of diagnostic lines written\n", g_callbacks,
                (long long)lseek(diagnostics, 0, SEEK_CUR));
    if (g_failures != 0) {
        std::printf("FAILED: the demuxer allocated\n");
        return 1;
    }
    std::printf("no allocation inside the demuxer\n");
    return 0;
}
