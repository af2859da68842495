/*
 * A program that uses an installed asf_demux: demuxes a whole file and prints
 * what it got per stream, the number of index entries and whether parsing
 * came to its end.
 *
 *   consumer FILE
 */
#include <asf_demux.h>

#include <inttypes.h>
#include <stdio.h>
#include <stdlib.h>

/* Loads one file into memory, feeds it to the demuxer and prints what the callbacks counted. main
   hands a zeroed totals to asf_demux_init, and on_payload and on_index receive it back as their
   user pointer. The Header Object goes in as one buffer, the rest in slices, and the totals are
   printed after the last slice. */
struct totals {
    uint64_t bytes[128];
    uint32_t objects[128];
    uint32_t remaining; /* of the payload in progress */
    uint32_t index_entries;
};

static void on_payload(void *user, uint8_t stream, const uint8_t *data, uint32_t size,
                       uint32_t remaining, uint8_t key_frame, uint32_t media_object,
                       uint8_t media_object_present, uint32_t pts, uint8_t pts_valid,
                       uint32_t offset)
{
    struct totals *t = user;
    (void)data;
    (void)key_frame;
    (void)media_object;
    (void)media_object_present;
    (void)pts;
    (void)pts_valid;
    /* Counts an object only at its first piece. If 600 of 1000 bytes arrive first, remaining is
       400, so the next call adds its 400 bytes without counting again. The mask keeps the index
       within the 128 entries. */
    if (t->remaining == 0 && offset == 0)
        t->objects[stream & 0x7F]++;
    t->bytes[stream & 0x7F] += size;
    t->remaining = remaining;
}

static void on_index(void *user, uint8_t pass, uint32_t entry, uint32_t count, uint64_t interval,
                     uint32_t packet, uint16_t packets)
{
    struct totals *t = user;
    (void)pass;
    (void)entry;
    (void)count;
    (void)interval;
    (void)packet;
    (void)packets;
    t->index_entries++;
}

int main(int argc, char **argv)
{
    if (argc != 2) {
        fprintf(stderr, "usage: consumer FILE\n");
        return 2;
    }
    FILE *f = fopen(argv[1], "rb");
    if (f == NULL) {
        perror(argv[1]);
        return 2;
    }
    static uint8_t file[1 << 22];
    size_t size = fread(file, 1, sizeof file, f);
    fclose(f);
    /* The size field read below ends at byte 23. A full buffer may mean a longer file was cut, so
       4194303 bytes is the largest accepted. */
    if (size < 24 || size == sizeof file) {
        fprintf(stderr, "%s: not a file this program handles\n", argv[1]);
        return 2;
    }
    uint64_t header = 0;
    /* Little-endian, so the highest byte goes in first: 2C 01 followed by six zeros gives 300. */
    for (int i = 7; i >= 0; i--)
        header = header << 8 | file[16 + i];
    if (header > size) {
        fprintf(stderr, "%s: Header Object larger than the file\n", argv[1]);
        return 1;
    }

    static struct totals t;
    asf_demux_state_t *st = malloc(asf_demux_state_t_getsize());
    if (st == NULL)
        return 2;
    asf_demux_init(st, &t);
    asf_demux_register_callbacks(st, NULL, NULL, NULL, NULL, NULL, NULL, NULL, NULL, NULL, NULL,
                                 NULL, NULL, on_payload, on_index, NULL, NULL);

    /* The Header Object whole, then the rest in buffers of 4096 bytes. */
    int32_t result = asf_demux(st, file, header);
    /* Each call overwrites result, so the last buffer decides the exit status; without data after
       the header, the header's own result stands. */
    for (size_t at = header; at < size; at += 4096) {
        size_t n = size - at < 4096 ? size - at : 4096;
        result = asf_demux(st, file + at, n);
    }
    for (unsigned s = 0; s < 128; s++)
        if (t.bytes[s] != 0)
            printf("stream %u: %" PRIu64 " bytes, %" PRIu32 " objects\n", s, t.bytes[s],
                   t.objects[s]);
    printf("index: %" PRIu32 " entries\n", t.index_entries);
    printf("header finished: %d, last result: %d\n", (int)asf_demux_finished_parsing_header(st),
           (int)result);
    free(st);
    return result == 0 ? 0 : 1;
}
