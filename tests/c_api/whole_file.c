/*
 * Demuxes a whole ASF file through the public C interface, the way a player
 * does, and checks what arrives against the file itself and against its
 * reference list of media objects (one JSON object per line, with "stream"
 * and "size" members).
 *
 *   c_api_whole_file FILE REFERENCE
 *
 * 1. Front to back: the Header Object in one buffer, then the rest of the
 *    file in buffers of 1, 7, 4096 and 65536 bytes, and in one buffer. The
 *    payload bytes and media objects per stream equal the reference, every
 *    piece lies inside the buffer of its call, the pieces of a payload count
 *    down to 0, and the Simple Index entries equal those stored in the file.
 * 2. Index first, then play from a packet: the objects after the Data Object
 *    through asf_demux_init_index_construction and asf_demux_construct_index,
 *    then asf_demux_reset_packet to the packet of an index entry and the file
 *    from that packet's offset. The bytes per stream equal what the first run
 *    got from that packet on. The same after asf_demux_seek on a new record.
 *
 * Exit status 0 when every check passed; each failed check prints a line.
 */
#include <asf_demux.h>

#include <inttypes.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#define STREAMS 128
#define MAX_INDEX_ENTRIES 65536

static int failures;

#define CHECK(cond, ...)                                                                           \
    do {                                                                                           \
        if (!(cond)) {                                                                             \
            failures++;                                                                            \
            fprintf(stderr, "%s:%d: check failed: %s: ", __FILE__, __LINE__, #cond);               \
            fprintf(stderr, __VA_ARGS__);                                                          \
            fputc('\n', stderr);                                                                   \
        }                                                                                          \
    } while (0)

static uint64_t le(const uint8_t *p, int bytes)
{
    uint64_t v = 0;
    for (int i = bytes - 1; i >= 0; i--)
        v = v << 8 | p[i];
    return v;
}

/* What the file says about itself, read here without the library. */
struct layout {
    const uint8_t *file;
    size_t size;
    uint64_t header_size;
    uint64_t data_size;
    uint64_t data_end; /* offset of the first object after the Data Object */
    uint64_t packets;
    int has_simple_index;
    uint32_t index_entries;
    const uint8_t *index_entry; /* first entry: u32 packet number, u16 packet count */
};

static const uint8_t simple_index_guid[16] = {0x90, 0x08, 0x00, 0x33, 0xB1, 0xE5, 0xCF, 0x11,
                                              0x89, 0xF4, 0x00, 0xA0, 0xC9, 0x03, 0x49, 0xCB};

static int read_layout(struct layout *l)
{
    if (l->size < 24)
        return -1;
    l->header_size = le(l->file + 16, 8);
    if (l->header_size + 50 > l->size)
        return -1;
    const uint8_t *data = l->file + l->header_size;
    l->data_size = le(data + 16, 8);
    l->packets = le(data + 40, 8);
    l->data_end = l->header_size + l->data_size;
    if (l->data_end > l->size)
        return -1;
    /* The library looks at no more than four objects after the Data Object. */
    uint64_t at = l->data_end;
    for (int n = 0; n < 4 && at + 24 <= l->size; n++) {
        uint64_t object_size = le(l->file + at + 16, 8);
        if (object_size < 24 || object_size > l->size - at)
            break;
        if (memcmp(l->file + at, simple_index_guid, 16) == 0 && object_size >= 56) {
            l->has_simple_index = 1;
            l->index_entries = (uint32_t)le(l->file + at + 52, 4);
            l->index_entry = l->file + at + 56;
            if (l->index_entries > MAX_INDEX_ENTRIES ||
                56 + 6 * (uint64_t)l->index_entries > object_size)
                return -1;
            break;
        }
        at += object_size;
    }
    return 0;
}

/* Everything one demuxer record reported. */
struct run {
    const struct layout *l;
    const uint8_t *buffer; /* of the asf_demux call in progress */
    size_t buffer_size;
    uint32_t packet_size;
    uint64_t bytes[STREAMS];
    uint32_t objects[STREAMS];
    uint32_t remaining;   /* of the payload in progress */
    uint8_t last_stream;  /* stream of the payload in progress */
    uint64_t *per_packet; /* bytes per [packet][stream], when wanted */
    uint32_t entries;
    uint32_t entry_packet[MAX_INDEX_ENTRIES];
    uint16_t entry_count[MAX_INDEX_ENTRIES];
};

static void on_payload(void *user, uint8_t stream, const uint8_t *data, uint32_t size,
                       uint32_t remaining, uint8_t key_frame, uint32_t media_object,
                       uint8_t media_object_present, uint32_t pts, uint8_t pts_valid,
                       uint32_t offset)
{
    struct run *r = user;
    (void)key_frame;
    (void)media_object;
    (void)media_object_present;
    (void)pts;
    (void)pts_valid;
    CHECK(stream < STREAMS, "stream %u", stream);
    CHECK(size > 0, "empty piece");
    CHECK(data >= r->buffer && data + size <= r->buffer + r->buffer_size,
          "piece of %" PRIu32 " bytes outside the buffer of the call", size);
    if (r->remaining != 0) {
        CHECK(stream == r->last_stream, "piece of stream %u continues stream %u", stream,
              r->last_stream);
        CHECK((uint64_t)size + remaining == r->remaining,
              "piece of %" PRIu32 " + %" PRIu32 " after %" PRIu32 " remaining", size, remaining,
              r->remaining);
    } else if (offset == 0) {
        r->objects[stream & 0x7F]++;
    }
    r->bytes[stream & 0x7F] += size;
    r->remaining = remaining;
    r->last_stream = stream;
    if (r->per_packet != NULL) {
        /* Every buffer is a slice of the file, so the pointer tells the offset. */
        uint64_t at = (uint64_t)(data - r->l->file);
        uint64_t first = r->l->header_size + 50;
        CHECK(at >= first && at < r->l->data_end, "payload at file offset %" PRIu64, at);
        if (at >= first && at < r->l->data_end && r->packet_size != 0) {
            uint64_t packet = (at - first) / r->packet_size;
            CHECK(packet < r->l->packets, "payload in packet %" PRIu64, packet);
            if (packet < r->l->packets)
                r->per_packet[packet * STREAMS + (stream & 0x7F)] += size;
        }
    }
}

static void on_index(void *user, uint8_t pass, uint32_t entry, uint32_t count, uint64_t interval,
                     uint32_t packet, uint16_t packets)
{
    struct run *r = user;
    (void)pass;
    (void)interval;
    CHECK(count == r->l->index_entries, "entries count %" PRIu32, count);
    CHECK(entry == r->entries, "entry %" PRIu32 " after %" PRIu32 " entries", entry, r->entries);
    if (r->entries < MAX_INDEX_ENTRIES) {
        r->entry_packet[r->entries] = packet;
        r->entry_count[r->entries] = packets;
    }
    r->entries++;
}

static asf_demux_state_t *new_record(struct run *r, const struct layout *l)
{
    memset(r, 0, sizeof *r);
    r->l = l;
    asf_demux_state_t *st = malloc(asf_demux_state_t_getsize());
    if (st == NULL) {
        fprintf(stderr, "out of memory\n");
        exit(2);
    }
    CHECK(asf_demux_init(st, r) == 0, "init");
    CHECK(asf_demux_register_callbacks(st, NULL, NULL, NULL, NULL, NULL, NULL, NULL, NULL, NULL,
                                       NULL, NULL, NULL, on_payload, on_index, NULL, NULL) == 0,
          "register");
    return st;
}

static int32_t feed(asf_demux_state_t *st, struct run *r, const uint8_t *data, size_t size,
                    int index_only)
{
    r->buffer = data;
    r->buffer_size = size;
    return index_only ? asf_demux_construct_index(st, data, size) : asf_demux(st, data, size);
}

/* Feeds file[from, to) in buffers of `chunk` bytes. Every call but the last
 * must return -1 (more input wanted); the last call's result is returned. */
static int32_t feed_range(asf_demux_state_t *st, struct run *r, uint64_t from, uint64_t to,
                          size_t chunk, int index_only)
{
    int32_t result = -1;
    for (uint64_t at = from; at < to; at += chunk) {
        size_t n = to - at < chunk ? (size_t)(to - at) : chunk;
        CHECK(result == -1, "result %d before the end (offset %" PRIu64 ")", (int)result, at);
        result = feed(st, r, r->l->file + at, n, index_only);
    }
    return result;
}

static void check_index(const struct run *r, const char *what)
{
    const struct layout *l = r->l;
    CHECK(r->entries == l->index_entries, "%s: %" PRIu32 " index entries, the file has %" PRIu32,
          what, r->entries, l->index_entries);
    for (uint32_t i = 0; i < r->entries && i < l->index_entries; i++) {
        const uint8_t *e = l->index_entry + 6 * (size_t)i;
        CHECK(r->entry_packet[i] == le(e, 4) && r->entry_count[i] == le(e + 4, 2),
              "%s: index entry %" PRIu32 " is (%" PRIu32 ", %u)", what, i, r->entry_packet[i],
              r->entry_count[i]);
    }
}

/* Front to back, the rest of the file after the header in `chunk` bytes. */
static void full_run(const struct layout *l, size_t chunk, const uint64_t *want_bytes,
                     const uint32_t *want_objects, uint64_t *per_packet)
{
    static struct run r;
    asf_demux_state_t *st = new_record(&r, l);
    r.per_packet = per_packet;
    char what[64];
    snprintf(what, sizeof what, "buffers of %zu bytes", chunk);

    CHECK(asf_demux_finished_parsing_header(st) == 0, "%s: header finished before any input", what);
    /* The Header Object whole: the header phase ends and the data phase
     * wants the Data Object, which is not in this buffer. */
    CHECK(feed(st, &r, l->file, (size_t)l->header_size, 0) == -1, "%s: header buffer", what);
    CHECK(asf_demux_finished_parsing_header(st) == 1, "%s: header not finished", what);
    CHECK(asf_demux_get_header_objects_size(st) == l->header_size, "%s: header size", what);
    r.packet_size = asf_demux_get_max_packet_size_info(st);
    CHECK(r.packet_size != 0 && asf_demux_get_min_packet_size_info(st) == r.packet_size,
          "%s: packet sizes %" PRIu32 "..%" PRIu32, what, asf_demux_get_min_packet_size_info(st),
          r.packet_size);

    int32_t last = feed_range(st, &r, l->header_size, l->size, chunk, 0);
    CHECK(last == (l->has_simple_index ? 0 : -1), "%s: last result %d", what, (int)last);
    CHECK(asf_demux_get_data_objects_size(st) == l->data_size, "%s: data size", what);
    CHECK(r.remaining == 0, "%s: a payload is unfinished", what);
    for (unsigned s = 0; s < STREAMS; s++) {
        CHECK(r.bytes[s] == want_bytes[s], "%s: stream %u: %" PRIu64 " bytes, want %" PRIu64, what,
              s, r.bytes[s], want_bytes[s]);
        CHECK(r.objects[s] == want_objects[s], "%s: stream %u: %" PRIu32 " objects, want %" PRIu32,
              what, s, r.objects[s], want_objects[s]);
    }
    check_index(&r, what);
    free(st);
}

/* Bytes per stream that the front-to-back run got from packet `from` on. */
static void bytes_from(const struct layout *l, const uint64_t *per_packet, uint64_t from,
                       uint64_t *out)
{
    memset(out, 0, STREAMS * sizeof *out);
    for (uint64_t p = from; p < l->packets; p++)
        for (unsigned s = 0; s < STREAMS; s++)
            out[s] += per_packet[p * STREAMS + s];
}

static void check_bytes(const struct run *r, const uint64_t *want, const char *what)
{
    for (unsigned s = 0; s < STREAMS; s++)
        CHECK(r->bytes[s] == want[s], "%s: stream %u: %" PRIu64 " bytes, want %" PRIu64, what, s,
              r->bytes[s], want[s]);
}

/* Index first, then playback from packet `start` with asf_demux_reset_packet. */
static void index_then_play(const struct layout *l, uint32_t start, const uint64_t *want)
{
    static struct run r;
    asf_demux_state_t *st = new_record(&r, l);
    feed(st, &r, l->file, (size_t)l->header_size, 0);
    uint32_t packet_size = asf_demux_get_max_packet_size_info(st);

    CHECK(asf_demux_init_index_construction(st) == 0, "init_index_construction");
    int32_t last = feed_range(st, &r, l->data_end, l->size, 5, 1);
    CHECK(last == (l->has_simple_index ? 0 : -1), "construct_index: last result %d", (int)last);
    check_index(&r, "index read first");

    CHECK(asf_demux_reset_packet(st, start) == 0, "reset_packet");
    memset(r.bytes, 0, sizeof r.bytes);
    r.entries = 0;
    uint64_t offset = l->header_size + 50 + (uint64_t)start * packet_size;
    last = feed_range(st, &r, offset, l->size, 4096, 0);
    CHECK(last == (l->has_simple_index ? 0 : -1), "play from packet %" PRIu32 ": last result %d",
          start, (int)last);
    check_bytes(&r, want, "after reset_packet");
    check_index(&r, "index after playback");
    free(st);
}

/* asf_demux_seek on a new record with the header and the Data Object's own
 * fields in one buffer, then playback from packet `start`. */
static void seek_then_play(const struct layout *l, uint32_t start, const uint64_t *want)
{
    static struct run r;
    asf_demux_state_t *st = new_record(&r, l);
    r.buffer = l->file;
    r.buffer_size = (size_t)l->header_size + 50;
    CHECK(asf_demux_seek(st, l->file, l->header_size + 50, start) == 1, "seek to packet %" PRIu32,
          start);
    uint64_t offset =
        l->header_size + 50 + (uint64_t)start * asf_demux_get_max_packet_size_info(st);
    int32_t last = feed_range(st, &r, offset, l->size, 4096, 0);
    CHECK(last == (l->has_simple_index ? 0 : -1), "seek: last result %d", (int)last);
    check_bytes(&r, want, "after seek");
    free(st);
}

/* Sums of "size" per "stream" over the lines of the reference list. */
static int read_reference(const char *path, uint64_t *bytes, uint32_t *objects)
{
    FILE *f = fopen(path, "r");
    if (f == NULL) {
        perror(path);
        return -1;
    }
    char line[4096];
    unsigned count = 0;
    while (fgets(line, sizeof line, f) != NULL) {
        const char *stream = strstr(line, "\"stream\":");
        const char *size = strstr(line, "\"size\":");
        if (stream == NULL || size == NULL)
            continue;
        unsigned long s = strtoul(stream + 9, NULL, 10);
        unsigned long long n = strtoull(size + 7, NULL, 10);
        if (s >= STREAMS) {
            fclose(f);
            return -1;
        }
        bytes[s] += n;
        objects[s]++;
        count++;
    }
    fclose(f);
    return count == 0 ? -1 : 0;
}

int main(int argc, char **argv)
{
    if (argc != 3) {
        fprintf(stderr, "usage: c_api_whole_file FILE REFERENCE\n");
        return 2;
    }
    FILE *f = fopen(argv[1], "rb");
    if (f == NULL) {
        perror(argv[1]);
        return 2;
    }
    fseek(f, 0, SEEK_END);
    long length = ftell(f);
    rewind(f);
    uint8_t *file = length > 0 ? malloc((size_t)length) : NULL;
    if (file == NULL || fread(file, 1, (size_t)length, f) != (size_t)length) {
        fprintf(stderr, "%s: cannot read\n", argv[1]);
        return 2;
    }
    fclose(f);

    struct layout l = {file, (size_t)length, 0, 0, 0, 0, 0, 0, NULL};
    if (read_layout(&l) != 0) {
        fprintf(stderr, "%s: not a file this test can use\n", argv[1]);
        return 2;
    }
    static uint64_t want_bytes[STREAMS];
    static uint32_t want_objects[STREAMS];
    if (read_reference(argv[2], want_bytes, want_objects) != 0) {
        fprintf(stderr, "%s: no media objects in the reference\n", argv[2]);
        return 2;
    }

    uint64_t *per_packet = calloc((size_t)l.packets * STREAMS, sizeof *per_packet);
    if (per_packet == NULL)
        return 2;
    const size_t chunks[] = {1, 7, 4096, 65536, (size_t)length};
    for (size_t i = 0; i < sizeof chunks / sizeof chunks[0]; i++)
        full_run(&l, chunks[i], want_bytes, want_objects, i == 0 ? per_packet : NULL);

    /* Play from the packet of the middle index entry (or the middle packet). */
    uint32_t start = (uint32_t)(l.packets / 2);
    if (l.has_simple_index && l.index_entries > 0)
        start = (uint32_t)le(l.index_entry + 6 * (size_t)(l.index_entries / 2), 4);
    uint64_t want_from[STREAMS];
    bytes_from(&l, per_packet, start, want_from);
    index_then_play(&l, start, want_from);
    seek_then_play(&l, start, want_from);

    uint64_t total = 0;
    for (unsigned s = 0; s < STREAMS; s++)
        total += want_bytes[s];
    printf("%s: %" PRIu64 " payload bytes, %" PRIu32 " index entries, played from packet %" PRIu32
           " of %" PRIu64 ": %s\n",
           argv[1], total, l.index_entries, start, l.packets, failures ? "FAILED" : "ok");
    free(per_packet);
    free(file);
    return failures ? 1 : 0;
}
