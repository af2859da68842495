/*
 * asf_demux - a push demultiplexer for ASF files (Advanced Systems Format).
 *
 * The caller feeds the bytes of an ASF file, in file order and in buffers of
 * any size, to asf_demux(). The library walks the Header Object, delivers the
 * media payloads of every data packet and reads the Simple Index Object,
 * reporting everything through sixteen callbacks. It allocates no memory,
 * copies no media data and performs no I/O: the caller allocates the one
 * state record (asf_demux_state_t_getsize() bytes) and owns every buffer.
 *
 * Typical use:
 *
 *   asf_demux_state_t *st = malloc(asf_demux_state_t_getsize());
 *   asf_demux_init(st, my_context);
 *   asf_demux_register_callbacks(st, NULL, on_file, ..., on_payload, ...);
 *   feed the whole Header Object in one buffer (its size is in bytes 16..23);
 *   then any number of buffers of any size: asf_demux(st, buf, n);
 *
 * Return codes of asf_demux():
 *   -2  the header phase did not finish with this buffer. The Header Object
 *       must arrive whole in one buffer (only the body of a Padding Object
 *       may continue in the next one); the next call starts the header over.
 *   -1  invalid arguments, or the buffer is used up (the next call continues
 *       at the next byte of the file), or a format check failed; a failed
 *       check writes one line "[unit:line]ASSERT(condition) fails !" to
 *       standard error.
 *    0  everything after the Data Object has been read; parsing is complete.
 *
 * Pointers handed to callbacks point into the buffer of the current call and
 * stay valid only as long as the caller keeps that buffer; the library never
 * keeps them beyond the call. Callbacks run synchronously on the caller's
 * thread, inside asf_demux() (or asf_demux_seek()/asf_demux_construct_index()).
 * Their return values are not used. A null callback means "not wanted": the
 * data is skipped and parsing is otherwise identical.
 *
 * Threads: one record must not be used by two threads at once; different
 * records are independent. The library has no writable globals.
 *
 * All integers of the file are little-endian and are assembled byte by byte,
 * so the library works the same on hosts of either byte order.
 */
#ifndef ASF_DEMUX_H
#define ASF_DEMUX_H

#include <stdint.h>

#if defined(_WIN32)
#define ASF_DEMUX_API
#elif defined(__GNUC__)
#define ASF_DEMUX_API __attribute__((visibility("default")))
#else
#define ASF_DEMUX_API
#endif

#ifdef __cplusplus
extern "C" {
#endif

#define ASF_DEMUX_VERSION_MAJOR 1
#define ASF_DEMUX_VERSION_MINOR 0
#define ASF_DEMUX_VERSION_PATCH 0

/* The demuxer's state record. Its layout is private; allocate
 * asf_demux_state_t_getsize() bytes (any alignment suitable for uint64_t,
 * which malloc provides) and pass the pointer to every function. */
typedef struct asf_demux_state_t asf_demux_state_t;

typedef struct asf_guid_t asf_guid_t;

/* Handler of one child object: (state, matching GUID record, Object Size
 * including the 24-byte object header). Returns 0 when the body has been
 * consumed, -1 otherwise. Used by the library's constant GUID tables. */
typedef int32_t (*asf_object_handler_t)(asf_demux_state_t *state, const asf_guid_t *record,
                                        uint64_t size);

/* A GUID record: an object's name, its 16 GUID bytes in file byte order (first
 * group little-endian u32, second and third little-endian u16, last eight
 * bytes as written) and the handler that parses it (null when none). */
struct asf_guid_t {
    char name[256];
    uint8_t guid[16];
    asf_object_handler_t handler;
};

/* ---------------------------------------------------------------------------
 * Callback types, in the order of their slots (0 to 15).
 * Every callback receives the user_data given to asf_demux_init() first.
 * ------------------------------------------------------------------------- */

/* Slot 0. The raw body of an object the library does not decode, in pieces:
 * header objects with an unknown GUID (record named "Unknown"), listed header
 * objects that are not parsed (record = the table entry, its name says which
 * object, e.g. "ASF_Codec_List_Object"), the type-specific data of stream
 * types other than audio/video/binary (record named "Stream Type", total =
 * Type-Specific Data Length), the format data of binary media that is not
 * WAVEFORMATEX (record named "Format Type", total = Format Data Size), and
 * objects after the Data Object other than the Simple Index Object (record
 * named "Unknown").
 *   guid    the 16 GUID bytes (file order), same as record->guid
 *   record  valid only during the call
 *   data    this piece, inside the caller's buffer; length = its size
 *   total   the whole body's length (Object Size - 24 for objects)
 * Called once per non-empty piece; the pieces of one body arrive in order and
 * add up to total when the body is complete. Never called for an empty body. */
typedef void (*asf_unknown_object_cb_t)(void *user_data, const uint8_t *guid,
                                        const asf_guid_t *record, const uint8_t *data,
                                        uint64_t length, uint64_t total);

/* Slot 1. The File Properties Object, once per object, after its fields have
 * been read. With broadcast set, file_size, creation_date, data_packets_count,
 * play_duration and send_duration are 0. Times are in 100 ns units, preroll
 * in milliseconds, as stored. */
typedef void (*asf_file_properties_cb_t)(void *user_data, uint64_t file_size,
                                         uint64_t creation_date, uint64_t data_packets_count,
                                         uint64_t play_duration, uint64_t send_duration,
                                         uint64_t preroll, uint32_t min_data_packet_size,
                                         uint32_t max_data_packet_size, uint32_t max_bitrate,
                                         uint8_t broadcast, uint8_t seekable);

/* Slot 2. One record of the Stream Bitrate Properties Object, as soon as it is
 * read: stream number (0..127) and its average bitrate in bits per second. */
typedef void (*asf_stream_bitrate_properties_cb_t)(void *user_data, uint8_t stream_number,
                                                   uint32_t average_bitrate);

/* Slot 3. A video stream, after its bitmap header has been read.
 *   compression_id  the four-character code as a little-endian u32
 *                   ("WMV2" = 'W' | 'M' << 8 | 'V' << 16 | '2' << 24)
 *   codec_data      codec specific data after the 40-byte bitmap header, in
 *                   the caller's buffer; null when there is none
 *   codec_data_length  bytes at codec_data (equals codec_data_size whenever
 *                   the header walk succeeds)
 *   codec_data_size  bitmap header size - 40 */
typedef void (*asf_video_media_cb_t)(void *user_data, uint8_t stream_number,
                                     uint32_t compression_id, uint32_t image_width,
                                     uint32_t image_height, const uint8_t *codec_data,
                                     uint32_t codec_data_length, uint32_t codec_data_size);

/* Slot 4. An audio stream (WAVEFORMATEX), after its fixed fields have been
 * read: Stream Type audio, or binary media whose format is WAVEFORMATEX.
 * codec_data points to the Codec Specific Data in the caller's buffer (null
 * when codec_data_size is 0); codec_data_length is the number of bytes there. */
typedef void (*asf_audio_media_cb_t)(void *user_data, uint8_t stream_number, uint16_t codec_id,
                                     uint16_t number_of_channels, uint32_t samples_per_second,
                                     uint32_t average_bytes_per_second,
                                     uint16_t block_alignment, uint16_t bits_per_sample,
                                     const uint8_t *codec_data, uint32_t codec_data_length,
                                     uint16_t codec_data_size);

/* Slot 5. One stream number of a Bitrate Mutual Exclusion Object.
 *   object_count   Bitrate Mutual Exclusion Objects completed before this one
 *   stream_numbers_count  entries in this object
 *   exclusion_type_bitrate  1 when the Exclusion Type is ASF_Mutex_Bitrate */
typedef void (*asf_bitrate_mutual_exclusion_cb_t)(void *user_data, uint32_t object_count,
                                                  uint16_t stream_numbers_count,
                                                  uint8_t exclusion_type_bitrate,
                                                  uint8_t stream_number);

/* Slot 6. The Content Encryption Object: up to three calls per object, in file
 * order (Secret Data, Key ID, License URL); each call fills one triple of
 * (piece, piece length, declared length) and passes null/0/0 in the others.
 * Empty fields give no call. The Protection Type is never reported. */
typedef void (*asf_content_encryption_cb_t)(void *user_data, const uint8_t *secret_data,
                                            uint32_t secret_data_piece,
                                            uint32_t secret_data_length, const uint8_t *key_id,
                                            uint32_t key_id_piece, uint32_t key_id_length,
                                            const uint8_t *license_url,
                                            uint32_t license_url_piece,
                                            uint32_t license_url_length);

/* Slot 7. The data of an Extended Content Encryption Object (none if empty). */
typedef void (*asf_extended_content_encryption_cb_t)(void *user_data, const uint8_t *data,
                                                     uint32_t piece_length, uint32_t data_size);

/* Slot 8. Payload extension data from a payload's replicated data, before the
 * payload's own payload_cb calls. Once per non-empty piece; remaining = bytes
 * of this extension still to come (0 on its last piece).
 *   system_bit  1 << j for the j-th known extension system (0x01 pixel aspect
 *               ratio, 0x02 encryption sample ID, 0x04 timecode, 0x08 file
 *               name, 0x10 content type, 0x20 sample duration), 0 if unknown
 *   extension_data_size  the whole extension's length */
typedef void (*asf_payload_extension_cb_t)(void *user_data, uint8_t stream_number,
                                           uint32_t media_object_number,
                                           uint8_t media_object_number_present,
                                           uint16_t system_bit, const uint8_t *data,
                                           uint16_t size, uint16_t extension_data_size,
                                           uint16_t remaining);

/* Slot 9. The signature data of a Digital Signature Object (none if empty). */
typedef void (*asf_digital_signature_cb_t)(void *user_data, const uint8_t *data,
                                           uint32_t piece_length, uint32_t data_length);

/* Slot 10. One non-empty Language ID Record of the Language List Object:
 * records count, this record's index (the value that Language ID Index fields
 * refer to), the UTF-16LE Language ID piece, its length and the declared
 * length. */
typedef void (*asf_language_list_cb_t)(void *user_data, uint16_t records_count,
                                       uint16_t record_index, const uint8_t *language_id,
                                       uint8_t piece_length, uint8_t language_id_length);

/* Slot 11. An Extended Stream Properties Object. Three kinds of call:
 *   (a) stream without names: name_count..systems_mask all 0, name null;
 *       made once, before the systems are read;
 *   (b) one call per non-empty stream name (UTF-16LE, unconverted), with its
 *       index among the object's names and its Language ID Index;
 *   (c) once when the stream has payload extension systems, after all were
 *       read: system_count and the mask (sum of the system bits, see slot 8).
 * Embedded Stream Properties Objects are reported after call (c). */
typedef void (*asf_extended_stream_properties_cb_t)(
    void *user_data, uint16_t stream_number, uint16_t stream_language_id_index,
    uint16_t stream_name_count, uint16_t name_index, uint16_t name_language_id_index,
    const uint8_t *name, uint16_t name_piece_length, uint16_t stream_name_length,
    uint16_t payload_extension_system_count, uint16_t systems_mask);

/* Slot 12. Media data: once per non-empty piece of a payload (or of one
 * sub-payload of a compressed payload) that lies in one input buffer.
 *   data, size        this piece, inside the caller's buffer (size > 0)
 *   remaining         bytes of the same payload still to come; 0 on its last
 *                     piece
 *   media_object_number_present  0 when the packet carries no media object
 *                     numbers (the number is then 0, counting up for
 *                     sub-payloads)
 *   presentation_time milliseconds, as stored (includes the preroll)
 *   presentation_time_valid  0 when the payload has no replicated data
 *   offset_into_media_object  where this payload's data lies in its media
 *                     object (0 for sub-payloads) */
typedef void (*asf_payload_cb_t)(void *user_data, uint8_t stream_number, const uint8_t *data,
                                 uint32_t size, uint32_t remaining, uint8_t key_frame,
                                 uint32_t media_object_number,
                                 uint8_t media_object_number_present,
                                 uint32_t presentation_time, uint8_t presentation_time_valid,
                                 uint32_t offset_into_media_object);

/* Slot 13. One entry of the Simple Index Object, after its last byte was read.
 *   pass           times the Simple Index Object parser finished since
 *                  asf_demux_init() or the last asf_demux_reset_packet()
 *   entry          0-based index of this entry
 *   time_interval  Index Entry Time Interval (100 ns units) */
typedef void (*asf_simple_index_cb_t)(void *user_data, uint8_t pass, uint32_t entry,
                                      uint32_t entries_count, uint64_t time_interval,
                                      uint32_t packet_number, uint16_t packet_count);

/* Slot 14. Reserved: stored, never called. */
typedef void (*asf_reserved_cb_t)(void *user_data);

/* Slot 15. The aspect ratio from the Metadata Object ("AspectRatioX" and
 * "AspectRatioY"), each time a record sets one term while both are non-zero.
 * stream_number is that of the record just read. */
typedef void (*asf_metadata_cb_t)(void *user_data, uint16_t stream_number,
                                  uint32_t aspect_ratio_x, uint32_t aspect_ratio_y);

/* ---------------------------------------------------------------------------
 * Lifecycle, driver and queries
 * ------------------------------------------------------------------------- */

/* Size in bytes of the state record. */
ASF_DEMUX_API uint32_t asf_demux_state_t_getsize(void);

/* Zeroes the record (callbacks and the streaming flag included) and stores
 * user_data. 0, or -1 when state is null. */
ASF_DEMUX_API int32_t asf_demux_init(asf_demux_state_t *state, void *user_data);

/* Packets then end at the length they state (Packet Length) instead of the
 * file's fixed packet size. Call after asf_demux_init(). */
ASF_DEMUX_API void asf_demux_set_streaming_behavior(asf_demux_state_t *state);

/* Stores the sixteen callbacks (any may be null). Call after asf_demux_init().
 * 0, or -1 when state is null. */
ASF_DEMUX_API int32_t asf_demux_register_callbacks(
    asf_demux_state_t *state, asf_unknown_object_cb_t unknown_object_cb,
    asf_file_properties_cb_t file_properties_cb,
    asf_stream_bitrate_properties_cb_t stream_bitrate_properties_cb,
    asf_video_media_cb_t video_media_cb, asf_audio_media_cb_t audio_media_cb,
    asf_bitrate_mutual_exclusion_cb_t bitrate_mutual_exclusion_cb,
    asf_content_encryption_cb_t content_encryption_cb,
    asf_extended_content_encryption_cb_t extended_content_encryption_cb,
    asf_payload_extension_cb_t payload_extension_cb,
    asf_digital_signature_cb_t digital_signature_cb, asf_language_list_cb_t language_list_cb,
    asf_extended_stream_properties_cb_t extended_stream_properties_cb,
    asf_payload_cb_t payload_cb, asf_simple_index_cb_t simple_index_cb,
    asf_reserved_cb_t reserved_cb, asf_metadata_cb_t metadata_cb);

/* Parses the next buffer of the file (see the return codes above). The
 * buffer is only read; it must stay valid for the duration of the call. */
ASF_DEMUX_API int32_t asf_demux(asf_demux_state_t *state, const uint8_t *buffer, uint64_t size);

/* Object Size of the Header Object, once its first 24 bytes were seen. */
ASF_DEMUX_API uint64_t asf_demux_get_header_objects_size(asf_demux_state_t *state);
/* 1 once the header phase has finished, else 0. */
ASF_DEMUX_API int32_t asf_demux_finished_parsing_header(asf_demux_state_t *state);
/* Object Size of the Data Object, once read. */
ASF_DEMUX_API uint64_t asf_demux_get_data_objects_size(asf_demux_state_t *state);
/* Minimum / Maximum Data Packet Size of the File Properties Object (0 before). */
ASF_DEMUX_API uint32_t asf_demux_get_min_packet_size_info(asf_demux_state_t *state);
ASF_DEMUX_API uint32_t asf_demux_get_max_packet_size_info(asf_demux_state_t *state);

/* ---------------------------------------------------------------------------
 * Repositioning. Packet n of a file starts at file offset
 *   header_objects_size + 50 + n * max_packet_size.
 * ------------------------------------------------------------------------- */

/* Positions the data phase at the start of packet packet_number; the next
 * asf_demux() call must start with that packet's first byte. 0, or -1 when
 * state is null. Also restarts the Simple Index pass counter. */
ASF_DEMUX_API int32_t asf_demux_reset_packet(asf_demux_state_t *state, uint32_t packet_number);
/* asf_demux_reset_packet(state, 0). */
ASF_DEMUX_API int32_t asf_demux_reset(asf_demux_state_t *state);
/* Sets the file position counter; refused (one diagnostic line) beyond the
 * File Size of the File Properties Object. */
ASF_DEMUX_API void asf_demux_set_position_in_file(asf_demux_state_t *state,
                                                  uint64_t position_in_file);
/* Prepares to read the objects after the Data Object (file offset
 * header_objects_size + data_objects_size), e.g. the index before playback.
 * 0, or -1 when state is null. */
ASF_DEMUX_API int32_t asf_demux_init_index_construction(asf_demux_state_t *state);
/* Parses the next buffer of the objects after the Data Object; index entries
 * arrive through simple_index_cb. -1 for invalid arguments or when more input
 * is needed (or a check failed), 0 when done. */
ASF_DEMUX_API int32_t asf_demux_construct_index(asf_demux_state_t *state, const uint8_t *buffer,
                                                uint64_t size);
/* Finishes what the start of the file still needs (the header and the Data
 * Object's own fields, parsed from buffer as asf_demux() would), then
 * positions at packet packet_number. 1 when positioned (buffer is then not
 * used further), -1 when not (more input needed, or a check failed). */
ASF_DEMUX_API int32_t asf_demux_seek(asf_demux_state_t *state, const uint8_t *buffer,
                                     uint64_t size, uint32_t packet_number);

#ifdef __cplusplus
}
#endif

#endif /* ASF_DEMUX_H */
