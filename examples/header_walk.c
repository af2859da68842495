/*
 * header_walk: walks the Header Object of an ASF file and prints what each
 * child object reports through the callbacks.
 *
 *   header_walk FILE
 *
 * The Header Object must reach the demuxer in one buffer; its size is in
 * bytes 16 to 23 of the file.
 */
#include <asf_demux.h>

#include <inttypes.h>
#include <stdio.h>
#include <stdlib.h>

/* Prints total as the body size, not length, and does not touch data. The GUID is shown as 16
   bytes in memory order, not in the dashed form: in ASF's stored order 75B22630 reads 3026b275. */
static void on_unknown(void *user, const uint8_t *guid, const asf_guid_t *record,
                       const uint8_t *data, uint64_t length, uint64_t total)
{
    (void)user;
    (void)data;
    (void)length;
    printf("%-40s body %" PRIu64 " bytes  {", record->name, total);
    for (int i = 0; i < 16; i++)
        printf("%02x", guid[i]);
    printf("}\n");
}

static void on_file(void *user, uint64_t file_size, uint64_t creation_date,
                    uint64_t data_packets_count, uint64_t play_duration, uint64_t send_duration,
                    uint64_t preroll, uint32_t min_packet, uint32_t max_packet,
                    uint32_t max_bitrate, uint8_t broadcast, uint8_t seekable)
{
    (void)user;
    (void)creation_date;
    (void)send_duration;
    /* The object name is a fixed string because this callback receives no record. A play time of
       600000000 is 60 seconds. */
    printf("%-40s file %" PRIu64 " bytes, %" PRIu64 " packets of %" PRIu32 "..%" PRIu32
           ", play %" PRIu64 " (100 ns), preroll %" PRIu64 " ms, max bitrate %" PRIu32
           ", broadcast %u, seekable %u\n",
           "ASF_File_Properties_Object", file_size, data_packets_count, min_packet, max_packet,
           play_duration, preroll, max_bitrate, broadcast, seekable);
}

static void on_bitrate(void *user, uint8_t stream, uint32_t bitrate)
{
    (void)user;
    printf("%-40s stream %u: %" PRIu32 " bit/s\n", "ASF_Stream_Bitrate_Properties_Object", stream,
           bitrate);
}

static void on_video(void *user, uint8_t stream, uint32_t fourcc, uint32_t width, uint32_t height,
                     const uint8_t *codec_data, uint32_t codec_data_length,
                     uint32_t codec_data_size)
{
    (void)user;
    (void)codec_data;
    (void)codec_data_length;
    /* The code's first character is in the low byte, so the bytes are taken from there up:
       0x32564D57 prints as WMV2. */
    printf("%-40s stream %u: video %c%c%c%c %" PRIu32 "x%" PRIu32 ", codec data %" PRIu32 "\n",
           "ASF_Stream_Properties_Object", stream, (int)(fourcc & 0xFF), (int)(fourcc >> 8 & 0xFF),
           (int)(fourcc >> 16 & 0xFF), (int)(fourcc >> 24 & 0xFF), width, height, codec_data_size);
}

static void on_audio(void *user, uint8_t stream, uint16_t codec_id, uint16_t channels,
                     uint32_t rate, uint32_t bytes_per_second, uint16_t block_alignment,
                     uint16_t bits, const uint8_t *codec_data, uint32_t codec_data_length,
                     uint16_t codec_data_size)
{
    (void)user;
    (void)bytes_per_second;
    (void)block_alignment;
    (void)codec_data;
    (void)codec_data_length;
    printf("%-40s stream %u: audio 0x%04x, %u ch, %" PRIu32 " Hz, %u bits, codec data %u\n",
           "ASF_Stream_Properties_Object", stream, codec_id, channels, rate, bits, codec_data_size);
}

/* name_index is not printed, so two names of one stream with equal byte counts would give lines
   that look the same. */
static void on_extended_stream(void *user, uint16_t stream, uint16_t language, uint16_t names,
                               uint16_t name_index, uint16_t name_language, const uint8_t *name,
                               uint16_t piece, uint16_t name_length, uint16_t systems,
                               uint16_t mask)
{
    (void)user;
    (void)name_index;
    (void)name_language;
    (void)name;
    (void)piece;
    printf("%-40s stream %u: language %u, %u names (%u bytes), %u extension systems (mask "
           "0x%04x)\n",
           "ASF_Extended_Stream_Properties_Object", stream, language, names, name_length, systems,
           mask);
}

static void on_language(void *user, uint16_t count, uint16_t index, const uint8_t *id,
                        uint8_t piece, uint8_t length)
{
    (void)user;
    (void)id;
    (void)piece;
    printf("%-40s %u of %u, %u bytes\n", "ASF_Language_List_Object", index, count, length);
}

static void on_metadata(void *user, uint16_t stream, uint32_t x, uint32_t y)
{
    (void)user;
    printf("%-40s stream %u: aspect ratio %" PRIu32 ":%" PRIu32 "\n", "ASF_Metadata_Object", stream,
           x, y);
}

/* Exit status: 0 when the header was walked to its end, 1 when it is too short, implausible, cut
   off or rejected, 2 for wrong usage and 3 when the file cannot be opened. */
int main(int argc, char **argv)
{
    if (argc != 2) {
        fprintf(stderr, "usage: header_walk FILE\n");
        return 2;
    }
    FILE *file = fopen(argv[1], "rb");
    if (file == NULL) {
        perror(argv[1]);
        return 3;
    }
    uint8_t head[24];
    if (fread(head, 1, sizeof head, file) != sizeof head) {
        fprintf(stderr, "%s: shorter than an ASF Header Object\n", argv[1]);
        fclose(file);
        return 1;
    }
    uint64_t header_size = 0;
    /* The field is little-endian, so its highest byte goes in first: with A8 02 and six zeros,
       0x02 becomes 0x0200 | 0xA8 = 680. */
    for (int i = 7; i >= 0; i--)
        header_size = header_size << 8 | head[16 + i];
    /* Bounds the size before it is used for malloc(): under 24 could not hold the bytes just read,
       and 64 MiB itself is still accepted. */
    if (header_size < sizeof head || header_size > (64u << 20)) {
        fprintf(stderr, "%s: implausible Header Object size %" PRIu64 "\n", argv[1], header_size);
        fclose(file);
        return 1;
    }
    uint8_t *header = malloc(header_size);
    asf_demux_state_t *demux = malloc(asf_demux_state_t_getsize());
    /* The first 24 bytes were consumed above, yet the demuxer needs the object from its first
       byte. */
    rewind(file);
    /* A failed allocation leaves got at 0, and header_size is at least 24 here, so the test below
       catches that too; free() accepts the NULL. */
    size_t got = header && demux ? fread(header, 1, header_size, file) : 0;
    fclose(file);
    if (got != header_size) {
        fprintf(stderr, "%s: the Header Object is cut short\n", argv[1]);
        free(header);
        free(demux);
        return 1;
    }

    /* malloc() leaves the state unset, so it is initialised before callbacks are registered, and
       they are registered before any input goes in. */
    asf_demux_init(demux, NULL);
    /* Handlers are matched by position; the NULL slots are events this program does not print. */
    asf_demux_register_callbacks(demux, on_unknown, on_file, on_bitrate, on_video, on_audio, NULL,
                                 NULL, NULL, NULL, NULL, on_language, on_extended_stream, NULL,
                                 NULL, NULL, on_metadata);
    /* The result is set aside: a header alone holds no packets, so the verdict comes from whether
       the header walk finished. */
    int32_t result = asf_demux(demux, header, header_size);
    int done = asf_demux_finished_parsing_header(demux);
    /* Reads from demux, so it must come before the free() below. */
    printf("Header Object: %" PRIu64 " bytes, %s\n", asf_demux_get_header_objects_size(demux),
           done ? "walked to its end" : "rejected");
    free(header);
    free(demux);
    (void)result;
    return done ? 0 : 1;
}
