/*
 * player_loop: the loop of a player around asf_demux. Reads the Header
 * Object whole, reads the Simple Index from the end of the file, then
 * positions at a packet and feeds the file from there in 64 KiB buffers.
 *
 *   player_loop FILE [PACKET]
 *
 * Prints the index entries and the payload bytes received per stream.
 */
/* 64-bit file offsets (fseeko, off_t) on 32-bit systems too: a file may be
 * larger than 2 GiB. */
#define _FILE_OFFSET_BITS 64
#define _POSIX_C_SOURCE 200112L

#include <asf_demux.h>

#include <sys/types.h>

#include <inttypes.h>
#include <stdio.h>
#include <stdlib.h>

static uint64_t bytes_per_stream[128];

/* off_t must hold any offset of the file. */
typedef char off_t_has_64_bits[sizeof(off_t) >= 8 ? 1 : -1];

/* Positions f at a file offset; -1 when it cannot. */
static int seek_to(FILE *f, uint64_t offset)
{
    if (offset > (uint64_t)INT64_MAX)
        return -1;
    return fseeko(f, (off_t)offset, SEEK_SET);
}

static void on_payload(void *user, uint8_t stream, const uint8_t *data, uint32_t size,
                       uint32_t remaining, uint8_t key_frame, uint32_t media_object,
                       uint8_t media_object_present, uint32_t pts, uint8_t pts_valid,
                       uint32_t offset)
{
    /* data points into the buffer being parsed: a decoder takes it (or a
     * copy) here, and appends pieces until remaining is 0. */
    (void)user, (void)data, (void)remaining, (void)key_frame, (void)media_object;
    (void)media_object_present, (void)pts, (void)pts_valid, (void)offset;
    bytes_per_stream[stream & 0x7F] += size;
}

static void on_index(void *user, uint8_t pass, uint32_t entry, uint32_t count, uint64_t interval,
                     uint32_t packet, uint16_t packets)
{
    (void)user, (void)pass, (void)packets;
    printf("index %" PRIu32 "/%" PRIu32 ": %" PRIu64 " ms -> packet %" PRIu32 "\n", entry + 1,
           count, entry * interval / 10000, packet);
}

int main(int argc, char **argv)
{
    FILE *f = argc > 1 ? fopen(argv[1], "rb") : NULL;
    uint32_t packet = argc > 2 ? (uint32_t)strtoul(argv[2], NULL, 10) : 0;
    static uint8_t buf[65536];
    if (f == NULL || fread(buf, 1, 24, f) != 24)
        return 2;

    asf_demux_state_t *st = malloc(asf_demux_state_t_getsize());
    asf_demux_init(st, NULL);
    asf_demux_register_callbacks(st, NULL, NULL, NULL, NULL, NULL, NULL, NULL, NULL, NULL, NULL,
                                 NULL, NULL, NULL, on_index, NULL, NULL);

    /* The Header Object in one buffer (its size is in bytes 16..23), with the
     * 50 bytes of Data Object fields that follow it: -1 = wants packets. */
    uint64_t header_size = 0;
    for (int i = 23; i >= 16; i--)
        header_size = header_size << 8 | buf[i];
    uint8_t *head = malloc(header_size + 50);
    if (head == NULL || seek_to(f, 0) != 0 ||
        fread(head, 1, header_size + 50, f) != header_size + 50 ||
        asf_demux(st, head, header_size + 50) != -1 || !asf_demux_finished_parsing_header(st))
        return 1;
    free(head);

    /* The index: the objects after the Data Object, up to the end of file. */
    size_t n;
    asf_demux_init_index_construction(st);
    if (seek_to(f, header_size + asf_demux_get_data_objects_size(st)) == 0)
        while ((n = fread(buf, 1, sizeof buf, f)) > 0 && asf_demux_construct_index(st, buf, n) != 0)
            ;

    /* Play from `packet`: packet n starts at header size + 50 + n * packet size.
     * The index is parsed again after the last packet; its entries are known. */
    asf_demux_register_callbacks(st, NULL, NULL, NULL, NULL, NULL, NULL, NULL, NULL, NULL, NULL,
                                 NULL, NULL, on_payload, NULL, NULL, NULL);
    asf_demux_reset_packet(st, packet);
    uint64_t start = header_size + 50 + (uint64_t)packet * asf_demux_get_max_packet_size_info(st);
    if (seek_to(f, start) != 0)
        return 1;
    int32_t result = -1;
    while (result != 0 && (n = fread(buf, 1, sizeof buf, f)) > 0)
        result = asf_demux(st, buf, n); /* -1: wants more; 0: done */

    for (int s = 0; s < 128; s++)
        if (bytes_per_stream[s] != 0)
            printf("stream %d: %" PRIu64 " bytes\n", s, bytes_per_stream[s]);
    free(st);
    fclose(f);
    return 0;
}
