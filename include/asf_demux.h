/*
 * asf_demux - a push demultiplexer for ASF files (Advanced Systems Format:
 * .asf, .wmv, .wma).
 *
 * The caller feeds the bytes of an ASF file to asf_demux(), in file order,
 * in buffers of any size. The library walks the Header Object, delivers the
 * media payloads of every data packet and reads the Simple Index Object,
 * reporting everything through sixteen callbacks. It allocates no memory,
 * copies no media data and does no I/O: the caller allocates the one state
 * record and owns every buffer. This header is all a user needs; it is valid
 * C99 and C++ (C++11 and later).
 *
 * ---------------------------------------------------------------------------
 * Using it
 * ---------------------------------------------------------------------------
 *
 *   1. st = malloc(asf_demux_state_t_getsize());
 *   2. asf_demux_init(st, my_context);          clears everything
 *   3. asf_demux_register_callbacks(st, ...);   sixteen slots, null = unwanted
 *      asf_demux_set_streaming_behavior(st);    optional
 *   4. asf_demux(st, header, header_size);      the Header Object, whole
 *   5. asf_demux(st, buf, n); ...               the rest, any sizes, in order
 *   6. free(st);                                nothing else to release
 *
 * Step 3 must follow step 2: asf_demux_init() clears the callbacks and the
 * streaming flag. Calling asf_demux_init() again resets the record completely
 * (callbacks included) for a new file.
 *
 * The Header Object must arrive whole, in one buffer that begins with its
 * first byte. Its size is the little-endian u64 at bytes 16..23 of the file
 * (also returned by asf_demux_get_header_objects_size() once the first 24
 * bytes have been passed to asf_demux()). The buffer may go on past the
 * Header Object: whatever follows it (the Data Object, its packets, the
 * index) is parsed in the same call. The one exception to "whole" is the body
 * of a Padding Object: a buffer may end inside it, and the next buffer then
 * continues the file right after the cut. Everything after the Header Object
 * may be cut anywhere: parsing resumes at the next byte with the next call.
 *
 * The file is read in three phases, in this order, each handing the rest of
 * the buffer to the next: the header phase (the Header Object and its
 * children), the data phase (the Data Object's 50 bytes of fields, then its
 * packets) and the index phase (up to four top-level objects after the Data
 * Object; the first Simple Index Object among them is parsed, the others'
 * bodies go to the unknown-object callback).
 *
 * ---------------------------------------------------------------------------
 * Return codes of asf_demux(), and what the caller does next
 * ---------------------------------------------------------------------------
 *
 *   -2  The header phase did not finish with this buffer: the buffer
 *       ended inside the Header Object (no fault: a buffer that merely ends
 *       reports nothing, so passing the first 24 bytes to learn the header
 *       size is silent), or a header check failed where the walk cannot go
 *       on (a fault was reported, see Diagnostics). Every header object is
 *       read within its Object Size: bytes after the last field the library
 *       knows are skipped, and a length that runs past its object is a
 *       format violation. An object (a child of the Header Object or of the
 *       Header Extension Object) that breaks the format costs that object
 *       only: it is passed over at its declared end and the walk goes on
 *       (ASF_DEMUX_OBJECT_SKIPPED). The walk fails only when nobody can
 *       know where the next object begins (the Header Object's own fields,
 *       the Header Extension Object's, a child's head or size that runs
 *       past its container) or when the File Properties Object breaks it
 *       (every packet is read with its sizes, flags and counts). An object
 *       whose Object Size runs on over a whole further object of its
 *       container is taken to end at its last field, and the further
 *       object is read (ASF_DEMUX_CHECK_CHILD_SIZE_COVERS_OBJECT).
 *       Unless a Padding Object's body was cut, the next call starts the
 *       header over at the first byte of its buffer, so call again with a
 *       buffer holding the whole Header Object from its first byte. The
 *       code does not tell a cut Padding Object (next buffer: the bytes
 *       after the cut) from a failed walk (next buffer: the Header Object
 *       again); feeding the Header Object whole avoids the question.
 *       Callbacks made during a failed walk are made again by the next
 *       walk, and so are the faults of the objects it passed over.
 *
 *   -1  Invalid arguments (null state or buffer, or size 0): nothing was
 *       read or changed; correct the call.
 *
 *   -1  From the data or index phase: parsing wants more input; pass the
 *       bytes that follow (the next call continues at the next byte of the
 *       file). At the end of a file with no index after the Data Object,
 *       every call returns -1; the caller stops at its end of file.
 *
 *    0  The index phase has nothing more to do: parsing is complete.
 *       Further calls return 0 and read nothing.
 *
 * The code says where parsing stands, never whether the buffer held damage:
 * a call that reported a fault (see Diagnostics) returns what the
 * same call returns on a clean file wherever parsing could go on, -1 when
 * it wants more input and 0 when it is done. In particular -1 does not mean
 * that a packet was abandoned, and 0 does not mean the file was clean: only
 * the faults reported tell. Where parsing cannot go on (no fixed packet size, a
 * top-level object or Simple Index Object after the Data Object that breaks
 * the format) the call returns -1 and so does every later call, at once,
 * reading nothing and reporting no further fault.
 *
 * A data packet's first byte decides how its head is read, as the
 * published format has it: with bit 7 set it is the Error Correction Flags,
 * whose data (bits 0-3 give its length) comes next and then the Length Type
 * Flags; with bit 7 clear the packet has no error correction data and that
 * first byte already is its Length Type Flags.
 *
 * A broadcast file (File Properties Flags bit 0) states no end of its Data
 * Object: the data phase ends only where, at the start of a packet, the
 * GUID of a Simple Index, Index or Media Object Index Object stands, and
 * the index phase reads that object. (A Timecode Index Object is not found
 * this way: its first byte is a valid first byte of a packet.) Without one,
 * every call returns -1 once its buffer is used up.
 *
 * ---------------------------------------------------------------------------
 * Callbacks
 * ---------------------------------------------------------------------------
 *
 * Every callback receives first the user_data given to asf_demux_init(), and
 * runs synchronously on the caller's thread, inside asf_demux() (or inside
 * asf_demux_seek() or asf_demux_construct_index(), which parse too). Return
 * values are not used (all callbacks return void). A null slot means "not
 * wanted": the data it would receive is skipped and parsing is otherwise the
 * same. Callbacks may call the query functions (asf_demux_get_...,
 * asf_demux_finished_parsing_header); they must not call asf_demux(),
 * asf_demux_seek(), asf_demux_construct_index() or asf_demux_init() on the
 * same record.
 *
 * Pointers to file bytes that callbacks receive (data, codec data, names,
 * ...) point into the buffer of the call in progress, never into a copy.
 * They stay valid as long as the caller keeps that buffer unchanged; the
 * library itself forgets them when the callback returns. A caller that
 * wants the bytes later copies them (or keeps the buffer). The asf_guid_t
 * record passed to slot 0 is valid during the callback only.
 *
 * Raw byte fields arrive in pieces. A field or body that lies in one buffer
 * arrives in one call; one that the end of a buffer cuts arrives in one call
 * per buffer holding part of it, in order, with a "remaining" count (data
 * and extensions) or the declared total (object bodies) to tell when it is
 * complete. Empty fields produce no call. The header is fed whole, so header
 * callbacks (slots 1 to 7, 9 to 11, 15) get each field in one piece whenever
 * the header walk succeeds; a cut piece only occurs in a walk that fails.
 *
 * Names and identifiers from the file (stream names, language IDs) are the
 * raw UTF-16LE bytes, not converted. Integers are passed as the file stores
 * them, in the host's byte order.
 *
 * ---------------------------------------------------------------------------
 * Repositioning
 * ---------------------------------------------------------------------------
 *
 * All data packets of a file have the same size, max_packet_size
 * (asf_demux_get_max_packet_size_info()), and the Data Object follows the
 * Header Object. Packet n (from 0) therefore starts at file offset
 *
 *   header_objects_size + 50 + n * max_packet_size
 *
 * where 50 is the size of the Data Object's fields before its first packet
 * (Object ID 16, Object Size 8, File ID 16, Total Data Packets 8, Reserved
 * 2), computed in 64 bits. The objects after the Data Object (the index)
 * start at file offset header_objects_size + data_objects_size.
 *
 * To play from packet n: parse the header (and, for asf_demux_seek(), the
 * Data Object's fields), call asf_demux_reset_packet(st, n) or
 * asf_demux_seek(), then call asf_demux() with the file's bytes from packet
 * n's offset on. To read the index first: parse the header and at least the
 * first 24 bytes of the Data Object (its size), call
 * asf_demux_init_index_construction(), feed the bytes from the index offset
 * to asf_demux_construct_index() until it returns 0 (or the file ends), then
 * position at a packet as above to play.
 *
 * ---------------------------------------------------------------------------
 * Diagnostics, output, threads, byte order
 * ---------------------------------------------------------------------------
 *
 * A failed format check is a fault, reported once. By default it writes
 * exactly one line to standard error,
 *   [unit:line]ASSERT(condition) fails !
 * (unit = the library's source unit, condition = the check's text). A
 * caller that registers a diagnostic callback
 * (asf_demux_set_diagnostic_callback()) receives each fault as data
 * instead: which check failed (asf_demux_check_t), the unit, line and
 * condition of that line, the file offset of the byte at which it failed,
 * the packet, and what the library does next (asf_demux_next_t); nothing is
 * written to standard error then. Inside any callback,
 * asf_demux_get_position() tells where the library stands: the packet and
 * its offset, the payload and its media object's size.
 *
 * A fault makes the call return -1 (or -2 from the header phase) where
 * parsing cannot go on. Nothing is retried or rolled back: data delivered
 * before the fault stays delivered. In the header a child object that
 * breaks the format is passed over (ASF_DEMUX_OBJECT_SKIPPED) and the walk
 * goes on with the next one, so that call ends as on a clean header (see
 * -2 above for the faults that fail the walk instead). In the data phase a
 * packet that breaks the format is abandoned
 * (ASF_DEMUX_PACKET_ABANDONED): when the file fixes the packet size
 * (minimum = maximum, as it must), the parse looks for the next packet from
 * there on, byte by byte: at the next packet boundary, or, when bytes were
 * lost or inserted, at a packet head confirmed by another one a packet size
 * before it (each boundary passed on the way is reported as an abandoned
 * packet of its own, ASF_DEMUX_CHECK_PACKET_AFTER_ABANDONED); it never looks
 * past the Data Object's end, and the rest of the file still plays, so that
 * call ends as usual (-1 when its buffer is used up, 0 when everything
 * after the Data Object was read too). With streaming behaviour on, the
 * parse skips to where the abandoned packet's length ends instead;
 * without a fixed packet size nothing more of the data is read and every
 * later call returns -1 (ASF_DEMUX_STOPPED). Nothing outside a payload is
 * ever handed out as payload data: a payload or sub-payload whose length
 * runs past its bound is refused before any of it is. In the index phase a
 * Simple Index Object whose entries do not end where its size says is
 * reported, its entries up to that point having been delivered, and ends
 * the phase. A caller that must know whether a file was clean registers the
 * diagnostic callback (or watches standard error for these lines). The
 * library writes nothing to standard output but flushes it after each
 * header child object it dispatches.
 *
 * One record must not be used by two threads at once; different records are
 * independent and may be used on different threads at the same time. The
 * library has no writable globals.
 *
 * All integers of the file are little-endian and are assembled byte by byte,
 * so the library behaves the same on hosts of either byte order.
 */
#ifndef ASF_DEMUX_H
#define ASF_DEMUX_H

#include <stdint.h>

/* Marks the functions the shared library exports. */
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

/* Version of this header; the shared library's SONAME carries the major. */
#define ASF_DEMUX_VERSION_MAJOR 1
#define ASF_DEMUX_VERSION_MINOR 1
#define ASF_DEMUX_VERSION_PATCH 0

/* The demuxer's state record: one per file being parsed. Its layout is
 * private and its size fixed; allocate asf_demux_state_t_getsize() bytes
 * aligned for uint64_t and pointers (as malloc() returns them) and pass the
 * pointer to every function. It holds no pointer to memory of its own: free
 * it when done, there is nothing to tear down. For the same reason a record
 * may be copied byte for byte (memcpy of asf_demux_state_t_getsize() bytes)
 * to keep a parse state and go on from it later, e.g. to try a buffer on a
 * copy first; the copy refers to the same callbacks and user_data. */
typedef struct asf_demux_state_t asf_demux_state_t;

typedef struct asf_guid_t asf_guid_t;

/* Handler of one child object in the library's constant GUID tables:
 * (state, the table record that matched, Object Size including the 24-byte
 * object header). Returns 0 when the object's body has been consumed, -1
 * otherwise. Users of this header meet it only as asf_guid_t.handler. */
typedef int32_t (*asf_object_handler_t)(asf_demux_state_t *state, const asf_guid_t *record,
                                        uint64_t size);

/* A GUID record, as passed to the unknown-object callback (slot 0).
 *   name     NUL-terminated: the ASF object name for a listed object (e.g.
 *            "ASF_Codec_List_Object"), "Unknown" for a GUID the library does
 *            not list, "Stream Type" or "Format Type" for the type GUIDs of
 *            a Stream Properties Object (see slot 0)
 *   guid     the 16 GUID bytes in file byte order: first group as a
 *            little-endian u32, second and third as little-endian u16, the
 *            last eight bytes as written. 75B22630-668E-11CF-A6D9-00AA0062CE6C
 *            is 30 26 B2 75 8E 66 CF 11 A6 D9 00 AA 00 62 CE 6C.
 *   handler  the library's parser for the object, or null; not for callers */
struct asf_guid_t {
    char name[256];
    uint8_t guid[16];
    asf_object_handler_t handler;
};

/* ---------------------------------------------------------------------------
 * Callback types, in the order of their slots (0 to 15) in
 * asf_demux_register_callbacks(). The first argument of each is the
 * user_data given to asf_demux_init().
 * ------------------------------------------------------------------------- */

/* Slot 0. The raw body of an object or data block the library does not
 * decode, in pieces. Called for:
 *   - a header object (or Header Extension child) whose GUID is not listed:
 *     record->name "Unknown", total = Object Size - 24;
 *   - a listed header object the library does not parse: Content
 *     Description, Script Command, Marker, Codec List, Extended Content
 *     Description and Error Correction in the Header Object; Advanced and
 *     Group Mutual Exclusion, Stream Prioritization, Bandwidth Sharing,
 *     Metadata Library and the three Index Parameters objects in the Header
 *     Extension Object. record = the table entry, whose name says which
 *     object (e.g. "ASF_Codec_List_Object"), total = Object Size - 24;
 *   - the Type-Specific Data of a stream that is not audio, video or binary
 *     media: record->name "Stream Type", guid = the Stream Type GUID,
 *     total = Type-Specific Data Length;
 *   - the Format Data of binary media whose Format Type is not
 *     WAVEFORMATEX: record->name "Format Type", guid = the Format Type,
 *     total = Format Data Size;
 *   - a top-level object after the Data Object that is not a Simple Index
 *     Object (e.g. an Index Object): record->name "Unknown",
 *     total = Object Size - 24.
 * Arguments:
 *   guid    the 16 GUID bytes (file order); the same bytes as record->guid
 *   record  the GUID record (see asf_guid_t); valid during the call only
 *   data    this piece, inside the caller's buffer
 *   length  bytes at data (never 0)
 *   total   the whole body's length
 * One call per non-empty piece; a body in one buffer gives one call with
 * length == total, and the pieces of a cut body arrive in order and add up
 * to total. Never called for an empty body. */
typedef void (*asf_unknown_object_cb_t)(void *user_data, const uint8_t *guid,
                                        const asf_guid_t *record, const uint8_t *data,
                                        uint64_t length, uint64_t total);

/* Slot 1. The File Properties Object, once per object, after all its fields
 * have been read (before the check of its size, so an object that then fails
 * has been reported).
 *   file_size           File Size in bytes
 *   creation_date       100 ns units since 1 January 1601 (UTC)
 *   data_packets_count  Data Packets Count (the data phase counts packets
 *                       with the Data Object's own Total Data Packets)
 *   play_duration, send_duration  100 ns units
 *   preroll             milliseconds; presentation times include it
 *   min_data_packet_size, max_data_packet_size  bytes; the data phase
 *                       requires them equal (the fixed packet size)
 *   max_bitrate         bits per second
 *   broadcast           1 when Flags bit 0 is set; file_size, creation_date,
 *                       data_packets_count, play_duration and send_duration
 *                       are then passed as 0
 *   seekable            1 when Flags bit 1 is set
 * All values as stored in the file. The packet sizes are also available
 * afterwards from asf_demux_get_min/max_packet_size_info(). */
typedef void (*asf_file_properties_cb_t)(void *user_data, uint64_t file_size,
                                         uint64_t creation_date, uint64_t data_packets_count,
                                         uint64_t play_duration, uint64_t send_duration,
                                         uint64_t preroll, uint32_t min_data_packet_size,
                                         uint32_t max_data_packet_size, uint32_t max_bitrate,
                                         uint8_t broadcast, uint8_t seekable);

/* Slot 2. One bitrate record of the Stream Bitrate Properties Object, as soon
 * as it has been read: the stream number (bits 0-6 of the record's Flags,
 * 0..127) and its Average Bitrate in bits per second. */
typedef void (*asf_stream_bitrate_properties_cb_t)(void *user_data, uint8_t stream_number,
                                                   uint32_t average_bitrate);

/* Slot 3. A video stream (Stream Type ASF_Video_Media), once per Stream
 * Properties Object, after its bitmap header has been read.
 *   stream_number      bits 0-6 of the Stream Properties Flags (1..127)
 *   compression_id     the four-character code as a little-endian u32:
 *                      "WMV2" = 'W' | 'M' << 8 | 'V' << 16 | '2' << 24
 *   image_width, image_height  of the bitmap header, in pixels, as stored
 *   codec_data         codec specific data after the 40-byte bitmap header,
 *                      inside the caller's buffer; null when there is none
 *   codec_data_length  bytes at codec_data (0 when null); equal to
 *                      codec_data_size whenever the header walk succeeds
 *   codec_data_size    the bitmap header's size - 40; 0 when it declares
 *                      less than 40 bytes (a diagnostic line is written and
 *                      the stream is described all the same) */
typedef void (*asf_video_media_cb_t)(void *user_data, uint8_t stream_number,
                                     uint32_t compression_id, uint32_t image_width,
                                     uint32_t image_height, const uint8_t *codec_data,
                                     uint32_t codec_data_length, uint32_t codec_data_size);

/* Slot 4. An audio stream described by a WAVEFORMATEX structure: Stream Type
 * ASF_Audio_Media, or ASF_Binary_Media whose Format Type is
 * ASF_Format_WaveFormatEx (with a non-zero Format Data Size). Once per
 * stream, after the structure's fixed fields have been read.
 *   stream_number      bits 0-6 of the Stream Properties Flags (1..127)
 *   codec_id           Codec ID / Format Tag (0x0161 = Windows Media Audio 2)
 *   number_of_channels, samples_per_second, average_bytes_per_second,
 *   block_alignment, bits_per_sample  as stored
 *   codec_data         the Codec Specific Data, inside the caller's buffer;
 *                      null when codec_data_size is 0
 *   codec_data_length  bytes at codec_data (0 when null); equal to
 *                      codec_data_size whenever the header walk succeeds
 *   codec_data_size    Codec Specific Data Size
 * Bytes of the Type-Specific Data after the structure (ffmpeg pads AAC's 23
 * bytes to 24) are skipped, never handed out. */
typedef void (*asf_audio_media_cb_t)(void *user_data, uint8_t stream_number, uint16_t codec_id,
                                     uint16_t number_of_channels, uint32_t samples_per_second,
                                     uint32_t average_bytes_per_second, uint16_t block_alignment,
                                     uint16_t bits_per_sample, const uint8_t *codec_data,
                                     uint32_t codec_data_length, uint16_t codec_data_size);

/* Slot 5. One entry of the Stream Numbers list of a Bitrate Mutual Exclusion
 * Object, as soon as it has been read.
 *   object_count           Bitrate Mutual Exclusion Objects completed before
 *                          this one in this header walk (0 for all entries
 *                          of the first); a walk started again after -2
 *                          counts from 0 again
 *   stream_numbers_count   entries in this object
 *   exclusion_type_bitrate 1 when the Exclusion Type is ASF_Mutex_Bitrate,
 *                          0 for any other type (parsed all the same)
 *   stream_number          this entry, bits 0-6 */
typedef void (*asf_bitrate_mutual_exclusion_cb_t)(void *user_data, uint32_t object_count,
                                                  uint16_t stream_numbers_count,
                                                  uint8_t exclusion_type_bitrate,
                                                  uint8_t stream_number);

/* Slot 6. The Content Encryption Object: one call per non-empty field, at
 * most three per object, in file order: Secret Data, then Key ID, then
 * License URL. Each call fills one triple (pointer into the caller's buffer,
 * bytes at the pointer, the field's declared length) and passes null, 0, 0
 * in the other two. Nothing is decrypted. The Protection Type must be "DRM"
 * (checked, not reported). */
typedef void (*asf_content_encryption_cb_t)(void *user_data, const uint8_t *secret_data,
                                            uint32_t secret_data_piece, uint32_t secret_data_length,
                                            const uint8_t *key_id, uint32_t key_id_piece,
                                            uint32_t key_id_length, const uint8_t *license_url,
                                            uint32_t license_url_piece,
                                            uint32_t license_url_length);

/* Slot 7. The Data of an Extended Content Encryption Object: pointer into the
 * caller's buffer, bytes there, and the declared Data Size. At most one call
 * per object; none when Data Size is 0. */
typedef void (*asf_extended_content_encryption_cb_t)(void *user_data, const uint8_t *data,
                                                     uint32_t piece_length, uint32_t data_size);

/* Slot 8. Payload extension data found in a payload's replicated data (8 or
 * more bytes of it), for the extension systems that the stream's Extended
 * Stream Properties Object declares, in their declared order. Called before
 * the payload_cb calls of the same payload; once per non-empty piece.
 *   stream_number, media_object_number, media_object_number_present
 *                        those of the payload (see slot 12); pair them with
 *                        the payload_cb calls that follow
 *   system_bit           1 << j for the j-th known extension system: 0x01
 *                        pixel aspect ratio, 0x02 encryption sample ID, 0x04
 *                        timecode, 0x08 file name, 0x10 content type, 0x20
 *                        sample duration; 0 for a system the library does
 *                        not know (its data is delivered all the same)
 *   data, size           this piece, inside the caller's buffer (size > 0)
 *   extension_data_size  the length of this extension's whole data
 *   remaining            bytes of this extension still to come after this
 *                        piece; 0 on its last piece
 * Extensions of size 0 give no call. The presentation time is not passed. */
typedef void (*asf_payload_extension_cb_t)(void *user_data, uint8_t stream_number,
                                           uint32_t media_object_number,
                                           uint8_t media_object_number_present, uint16_t system_bit,
                                           const uint8_t *data, uint16_t size,
                                           uint16_t extension_data_size, uint16_t remaining);

/* Slot 9. The Signature Data of a Digital Signature Object (whose Signature
 * Type must be 2): pointer into the caller's buffer, bytes
 * there, and the declared Signature Data Length. At most one call per
 * object; none when the length is 0. Nothing is verified. */
typedef void (*asf_digital_signature_cb_t)(void *user_data, const uint8_t *data,
                                           uint32_t piece_length, uint32_t data_length);

/* Slot 10. One Language ID Record of the Language List Object whose Language
 * ID Length is not 0, as soon as its bytes have been handed out.
 *   records_count       Language ID Records Count of the object
 *   record_index        this record's position, from 0: the value that the
 *                       Language ID Index fields of other objects (slot 11)
 *                       refer to; records of length 0 keep their index
 *   language_id         the Language ID, UTF-16LE as stored (e.g. "en-us"
 *                       with its terminating zero), inside the caller's buffer
 *   piece_length        bytes at language_id
 *   language_id_length  the record's declared length in bytes */
typedef void (*asf_language_list_cb_t)(void *user_data, uint16_t records_count,
                                       uint16_t record_index, const uint8_t *language_id,
                                       uint8_t piece_length, uint8_t language_id_length);

/* Slot 11. An Extended Stream Properties Object. Three kinds of call, told
 * apart by name and payload_extension_system_count:
 *   (a) the stream has no names: made once, right after Stream Name Count
 *       (0) was read; stream_name_count, name_index,
 *       name_language_id_index, name_piece_length, stream_name_length,
 *       payload_extension_system_count and systems_mask are 0, name null;
 *   (b) one call per stream name of non-zero length: name_index = its
 *       position among the object's names (from 0), name_language_id_index
 *       = its Language ID Index, name = the UTF-16LE name inside the
 *       caller's buffer, name_piece_length = bytes there,
 *       stream_name_length = its declared length, stream_name_count set;
 *       payload_extension_system_count as declared, systems_mask 0;
 *   (c) the stream has payload extension systems: once, after all of them
 *       were read; stream_name_count and payload_extension_system_count
 *       set, systems_mask = the sum of the system bits of the known systems
 *       (see slot 8), name null, the name fields 0.
 * So: names, no systems: (b) calls only; no names, systems: (a) then (c);
 * neither: one (a) call. stream_number (1..127) and
 * stream_language_id_index (an index into the Language List, slot 10) are
 * set in every call. A Stream Properties Object embedded in the object is
 * reported (slots 3, 4, 0) after call (c). */
typedef void (*asf_extended_stream_properties_cb_t)(
    void *user_data, uint16_t stream_number, uint16_t stream_language_id_index,
    uint16_t stream_name_count, uint16_t name_index, uint16_t name_language_id_index,
    const uint8_t *name, uint16_t name_piece_length, uint16_t stream_name_length,
    uint16_t payload_extension_system_count, uint16_t systems_mask);

/* Slot 12. Media data. Called once per non-empty piece of a payload (or of
 * one sub-payload of a compressed payload) that lies in one input buffer: a
 * payload inside one buffer gives one call with remaining 0; a payload that
 * buffer ends cut gives one call per buffer, in order, the last with
 * remaining 0. Payloads of size 0 give no call. Media objects are not
 * reassembled: a media object may span several payloads (in several
 * packets); offset_into_media_object and remaining locate each piece.
 *   stream_number     0..127 (bits 0-6 of the payload's stream number byte)
 *   data, size        this piece, inside the caller's buffer (size > 0)
 *   remaining         bytes of the same payload or sub-payload still to come
 *                     after this piece; 0 on its last piece
 *   key_frame         1 when bit 7 of the stream number byte is set
 *   media_object_number  the payload's Media Object Number (0 when the
 *                     packet carries none); one higher for each following
 *                     sub-payload of a compressed payload
 *   media_object_number_present  1 when the packet's Property Flags give
 *                     the Media Object Number a length, else 0
 *   presentation_time milliseconds, as stored (it includes the preroll of
 *                     slot 1); for a compressed payload, that of the first
 *                     sub-payload, then one Presentation Time Delta more for
 *                     each following sub-payload
 *   presentation_time_valid  0 when the payload carries no replicated data
 *                     (presentation_time is then 0), else 1; always 1 for
 *                     sub-payloads
 *   offset_into_media_object  where this payload's data begins in its media
 *                     object (0 for its first fragment, when the packet
 *                     carries no offsets, and for sub-payloads); the same in
 *                     every piece of one payload */
typedef void (*asf_payload_cb_t)(void *user_data, uint8_t stream_number, const uint8_t *data,
                                 uint32_t size, uint32_t remaining, uint8_t key_frame,
                                 uint32_t media_object_number, uint8_t media_object_number_present,
                                 uint32_t presentation_time, uint8_t presentation_time_valid,
                                 uint32_t offset_into_media_object);

/* Slot 13. One entry of the Simple Index Object, after the entry's last byte
 * has been read (during asf_demux() after the last packet, or during
 * asf_demux_construct_index()).
 *   pass           times the Simple Index Object parser reached its end since
 *                  asf_demux_init() or the last asf_demux_reset_packet()
 *                  (0 during the first reading; wraps after 255)
 *   entry          0-based index of this entry; entry i is for presentation
 *                  time i * time_interval
 *   entries_count  Index Entries Count of the object
 *   time_interval  Index Entry Time Interval, 100 ns units
 *   packet_number  the packet to start from for this time: pass it to
 *                  asf_demux_reset_packet() or asf_demux_seek()
 *   packet_count   Packet Count of this entry */
typedef void (*asf_simple_index_cb_t)(void *user_data, uint8_t pass, uint32_t entry,
                                      uint32_t entries_count, uint64_t time_interval,
                                      uint32_t packet_number, uint16_t packet_count);

/* Slot 14. Reserved: stored, never called. */
typedef void (*asf_reserved_cb_t)(void *user_data);

/* Slot 15. The aspect ratio from the Metadata Object, whose records named
 * "AspectRatioX" and "AspectRatioY" (zero code units after the name not
 * counted) give a stream its pair. Called when both terms of the stream of
 * the record just read are non-zero, with that stream's number and its pair
 * as X, Y. A record of another stream starts a new pair, so no ratio mixes
 * two streams, and a stream that states only one term is not reported. A
 * walk repeated after a failure makes the same calls again. */
typedef void (*asf_metadata_cb_t)(void *user_data, uint16_t stream_number, uint32_t aspect_ratio_x,
                                  uint32_t aspect_ratio_y);

/* ---------------------------------------------------------------------------
 * Lifecycle, driver and queries
 * ------------------------------------------------------------------------- */

/* Size in bytes of asf_demux_state_t, to allocate it. Constant for a given
 * build of the library. */
ASF_DEMUX_API uint32_t asf_demux_state_t_getsize(void);

/* Makes a record ready for a new file: sets every byte to zero (callbacks
 * and the streaming flag included) and stores user_data, which every
 * callback receives first. Returns 0, or -1 when state is null. */
ASF_DEMUX_API int32_t asf_demux_init(asf_demux_state_t *state, void *user_data);

/* Sets the streaming flag: the next packet then begins right after the
 * length a packet states in its Packet Length field (the fixed packet size
 * when the field is absent or 0) instead of after the file's fixed packet
 * size, for streams whose packets are sent shorter than the file's packet
 * size. Call after asf_demux_init() (which clears the flag); state must be
 * an initialised record (not checked for null). */
ASF_DEMUX_API void asf_demux_set_streaming_behavior(asf_demux_state_t *state);

/* Stores the sixteen callbacks, slot 0 to slot 15 in argument order; any may
 * be null (not wanted). Call after asf_demux_init(), which clears them; may
 * be called again at any time between calls that parse, e.g. to stop
 * receiving index entries once they are known. Returns 0, or -1 when state
 * is null. */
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
    asf_extended_stream_properties_cb_t extended_stream_properties_cb, asf_payload_cb_t payload_cb,
    asf_simple_index_cb_t simple_index_cb, asf_reserved_cb_t reserved_cb,
    asf_metadata_cb_t metadata_cb);

/* Parses the next size bytes of the file, making the callbacks for what they
 * hold. The first buffer of a file must hold the whole Header Object from
 * its first byte; later buffers continue the file where the previous one
 * ended (or start at the offset established by repositioning). The buffer
 * is only read, and must stay valid during the call (and as long as the
 * caller uses pointers that callbacks received into it). Returns -2, -1 or
 * 0: see "Return codes of asf_demux()" above. */
ASF_DEMUX_API int32_t asf_demux(asf_demux_state_t *state, const uint8_t *buffer, uint64_t size);

/* Queries. Each reads the record as it stands, may be called any time after
 * asf_demux_init() (also from a callback), and returns 0 until the value has
 * been read from the file. state must be an initialised record (these do
 * not check for null). */

/* Object Size of the Header Object (the bytes to feed in the first buffer),
 * known once the Header Object's first 24 bytes have been passed to
 * asf_demux() (also after a -2). */
ASF_DEMUX_API uint64_t asf_demux_get_header_objects_size(asf_demux_state_t *state);
/* 1 once the header phase has finished (the data phase comes next), else 0. */
ASF_DEMUX_API int32_t asf_demux_finished_parsing_header(asf_demux_state_t *state);
/* Object Size of the Data Object, known once its first 24 bytes have been
 * parsed (after the header); header size + this = the index's offset. */
ASF_DEMUX_API uint64_t asf_demux_get_data_objects_size(asf_demux_state_t *state);
/* Minimum and Maximum Data Packet Size of the File Properties Object, known
 * once the header has been parsed. In a file the library accepts they are
 * equal: the fixed packet size of the repositioning formula. */
ASF_DEMUX_API uint32_t asf_demux_get_min_packet_size_info(asf_demux_state_t *state);
ASF_DEMUX_API uint32_t asf_demux_get_max_packet_size_info(asf_demux_state_t *state);

/* ---------------------------------------------------------------------------
 * Repositioning. Packet n of a file starts at file offset
 *   header_objects_size + 50 + n * max_packet_size
 * and the objects after the Data Object at header_objects_size +
 * data_objects_size (see "Repositioning" above). These functions only move
 * the record; the caller then supplies the bytes from the matching offset.
 * What the header phase learned (streams, packet size, callbacks) stays.
 * ------------------------------------------------------------------------- */

/* Positions the data phase at the start of packet packet_number: the next
 * asf_demux() call must start with that packet's first byte, at the offset
 * above, and the data phase then counts packets from packet_number to the
 * Data Object's Total Data Packets. Call once the header has been parsed
 * (the offset uses its sizes). Usable at any time after that: during
 * playback to seek, or after reading the index. Also restarts the pass
 * count of simple_index_cb. Returns 0, or -1 when state is null. */
ASF_DEMUX_API int32_t asf_demux_reset_packet(asf_demux_state_t *state, uint32_t packet_number);
/* Same as asf_demux_reset_packet(state, 0): back to the first packet. */
ASF_DEMUX_API int32_t asf_demux_reset(asf_demux_state_t *state);
/* Sets the record's count of the file offset of the next byte, which every
 * byte parsed advances (parsing itself does not depend on it; the
 * repositioning functions set it themselves). Refused, with one diagnostic
 * line on standard error and nothing changed, when position_in_file is
 * beyond the File Size of the File Properties Object (so before the header
 * has been parsed only 0 is accepted). state must be an initialised record. */
ASF_DEMUX_API void asf_demux_set_position_in_file(asf_demux_state_t *state,
                                                  uint64_t position_in_file);
/* Prepares the record to parse the top-level objects after the Data Object
 * (the index), which start at file offset header_objects_size +
 * data_objects_size; feed them with asf_demux_construct_index() (or
 * asf_demux()); that offset is known once the Data Object's size is
 * (asf_demux_get_data_objects_size() != 0). Afterwards the data phase is not
 * entered again until asf_demux_reset_packet() or asf_demux_seek()
 * positions the record at a packet. Returns 0, or -1 when state is null. */
ASF_DEMUX_API int32_t asf_demux_init_index_construction(asf_demux_state_t *state);
/* Parses the next buffer of the objects after the Data Object, in file
 * order, resuming at any byte like asf_demux(); each index entry arrives
 * through simple_index_cb, other objects' bodies through unknown_object_cb.
 * Returns -1 for invalid arguments (null state or buffer, size 0: nothing
 * changed), -1 when more input is needed (pass the next bytes) or a check
 * failed (diagnostic line), and 0 when done: the Simple Index Object has
 * been read (or four other objects were). Reading the index again (init,
 * then construct) reports the same entries with the next pass count. */
ASF_DEMUX_API int32_t asf_demux_construct_index(asf_demux_state_t *state, const uint8_t *buffer,
                                                uint64_t size);
/* Positions at packet packet_number, first finishing what the start of the
 * file still needs. On a record that has not yet passed the Data Object's
 * 50 bytes of fields, buffer is parsed as asf_demux() would parse it (the
 * Header Object whole, then the Data Object's fields, then any packets that
 * follow them in the buffer, with their callbacks); once the fields are
 * complete the record is positioned. On a record past those fields, buffer
 * is not read (but must still be non-null with size > 0). Returns 1 when
 * positioned: the next asf_demux() call must start with packet
 * packet_number's first byte, at the offset above. Returns -1 when not
 * positioned: invalid arguments (nothing changed), the header failed (unlike
 * asf_demux(), -1 and not -2; the next call starts the header over), or the
 * buffer ended inside the Data Object's fields (the next call, seek or
 * asf_demux(), continues them). Unlike asf_demux_reset_packet(), it keeps
 * the pass count of simple_index_cb. */
ASF_DEMUX_API int32_t asf_demux_seek(asf_demux_state_t *state, const uint8_t *buffer, uint64_t size,
                                     uint32_t packet_number);

/* ---------------------------------------------------------------------------
 * Faults as data: the diagnostic callback and the position accessor
 * ------------------------------------------------------------------------- */

/* The format checks, one value each, numbered by phase. A value is never
 * reused: a check that goes away leaves a gap. The unit is the one its
 * default line names; the condition text of each is that of its line.
 * Checks marked "internal" guard the record itself: they are reached only
 * when an exported reader or GUID_do() is called directly on a record that
 * asf_demux() would never leave, or would show a fault of the library. */
typedef enum asf_demux_check {
    /* Readers and dispatch, in every phase */
    /* common: the record's position lies past its buffer (internal) */
    ASF_DEMUX_CHECK_READ_POSITION = 101,
    /* common: a byte read for a field that has none left (internal) */
    ASF_DEMUX_CHECK_READ_PAST_FIELD = 102,
    /* GUID: GUID_do() on a buffer without the child's GUID (internal) */
    ASF_DEMUX_CHECK_CHILD_GUID_WHOLE = 103,
    /* GUID: GUID_do() on a buffer without the child's Object Size (internal) */
    ASF_DEMUX_CHECK_CHILD_SIZE_WHOLE = 104,
    /* GUID, "size >= 24": a header child's Object Size below its own 24-byte head */
    ASF_DEMUX_CHECK_CHILD_OBJECT_SIZE = 105,

    /* The header phase (unit asf_header): a fault of a header object's own
     * fields passes that object over (ASF_DEMUX_OBJECT_SKIPPED); one of the
     * Header Object's or the Header Extension Object's own fields or walk, a
     * child's head or size past its container (and CHILD_OBJECT_SIZE above,
     * there), or the File Properties Object's fields fail the walk
     * (ASF_DEMUX_PHASE_FAILED) */
    /* the file does not begin with the Header Object's GUID */
    ASF_DEMUX_CHECK_HEADER_GUID = 201,
    /* a Header Object too small for its own fields */
    ASF_DEMUX_CHECK_HEADER_SIZE = 202,
    /* a child's 24-byte head runs past the Header Object or the Header Extension Object (the
     * condition is the container's end check) */
    ASF_DEMUX_CHECK_CHILD_HEAD_IN_CONTAINER = 203,
    /* a child's Object Size runs past its container */
    ASF_DEMUX_CHECK_CHILD_IN_CONTAINER = 204,
    /* the children do not end where their container does */
    ASF_DEMUX_CHECK_CHILDREN_END = 205,
    /* a field, or a part with a length of its own, runs past its object */
    ASF_DEMUX_CHECK_FIELD_IN_OBJECT = 206,
    /* "Size >= 46" */
    ASF_DEMUX_CHECK_HEADER_EXTENSION_SIZE = 207,
    /* "Size >= 78" */
    ASF_DEMUX_CHECK_STREAM_PROPERTIES_SIZE = 208,
    /* reserved bits of the Stream Properties Flags set */
    ASF_DEMUX_CHECK_STREAM_PROPERTIES_FLAGS = 209,
    /* advisory, the walk goes on: a video format shorter than the 40 bytes of a BITMAPINFOHEADER */
    ASF_DEMUX_CHECK_VIDEO_FORMAT_DATA_SIZE = 210,
    /* "Size >= 88" */
    ASF_DEMUX_CHECK_EXTENDED_STREAM_PROPERTIES_SIZE = 211,
    /* "Stream_Number>0" */
    ASF_DEMUX_CHECK_EXTENDED_STREAM_NUMBER_ZERO = 212,
    /* "Stream_Number<=127" */
    ASF_DEMUX_CHECK_EXTENDED_STREAM_NUMBER_MAX = 213,
    /* its fields and embedded Stream Properties Object do not end with it */
    ASF_DEMUX_CHECK_EXTENDED_STREAM_PROPERTIES_END = 214,
    /* "Size >= 40" */
    ASF_DEMUX_CHECK_CONTENT_ENCRYPTION_SIZE = 215,
    /* a Protection Type other than "DRM" */
    ASF_DEMUX_CHECK_CONTENT_ENCRYPTION_PROTECTION_TYPE = 216,
    /* "Size >= 24" */
    ASF_DEMUX_CHECK_EXTENDED_CONTENT_ENCRYPTION_SIZE = 217,
    /* "Size >= 32" */
    ASF_DEMUX_CHECK_DIGITAL_SIGNATURE_SIZE = 218,
    /* "Signature_Type == 2" */
    ASF_DEMUX_CHECK_DIGITAL_SIGNATURE_TYPE = 219,
    /* "Size >= 26" */
    ASF_DEMUX_CHECK_LANGUAGE_LIST_SIZE = 220,
    /* a Metadata record's reserved field not 0 */
    ASF_DEMUX_CHECK_METADATA_RESERVED = 221,
    /* a decoded object whose Object Size runs on past its fields over a whole further object
     * (its GUID and a size that fits where the skipped bytes begin): that object is read,
     * the first taken to end at its fields' end (ASF_DEMUX_GOES_ON) */
    ASF_DEMUX_CHECK_CHILD_SIZE_COVERS_OBJECT = 222,

    /* The data phase (unit asf_data): but for 301, the packet is abandoned (or, without a fixed
     * packet size, the data phase stops) */
    /* the Header Object is not followed by the Data Object; the data phase stops */
    ASF_DEMUX_CHECK_DATA_OBJECT_GUID = 301,
    /* error correction data of length type 0 that is not 2 bytes long */
    ASF_DEMUX_CHECK_ERROR_CORRECTION_DATA_LENGTH = 302,
    /* error correction data with a length type other than 0 */
    ASF_DEMUX_CHECK_ERROR_CORRECTION_LENGTH_TYPE = 303,
    /* File Properties' minimum and maximum packet sizes differ */
    ASF_DEMUX_CHECK_PACKET_SIZE_FIXED = 304,
    /* streaming: a Packet Length shorter than the packet's head */
    ASF_DEMUX_CHECK_PACKET_HEAD_IN_PACKET = 305,
    /* Payload Flags that count no payload */
    ASF_DEMUX_CHECK_PAYLOAD_COUNT = 306,
    /* a payload header runs past the packet (more payloads than it holds) */
    ASF_DEMUX_CHECK_PAYLOAD_HEADER_IN_PACKET = 307,
    /* a Replicated Data Length of 2 to 7 */
    ASF_DEMUX_CHECK_REPLICATED_DATA_LENGTH = 308,
    /* replicated data runs past the packet */
    ASF_DEMUX_CHECK_REPLICATED_DATA_IN_PACKET = 309,
    /* the Payload Length field runs past the packet */
    ASF_DEMUX_CHECK_PAYLOAD_LENGTH_FIELD_IN_PACKET = 310,
    /* a Padding Length above the packet's length */
    ASF_DEMUX_CHECK_PADDING_LENGTH = 311,
    /* a single payload's header runs into its padding */
    ASF_DEMUX_CHECK_SINGLE_PAYLOAD_BEGINS = 312,
    /* a single payload runs past the packet */
    ASF_DEMUX_CHECK_SINGLE_PAYLOAD_IN_PACKET = 313,
    /* a Payload Length of 0 */
    ASF_DEMUX_CHECK_PAYLOAD_LENGTH_ZERO = 314,
    /* a payload runs past the packet */
    ASF_DEMUX_CHECK_PAYLOAD_IN_PACKET = 315,
    /* a payload extension's size word runs past the replicated data */
    ASF_DEMUX_CHECK_EXTENSION_SIZE_IN_REPLICATED_DATA = 316,
    /* a payload extension's data runs past the replicated data */
    ASF_DEMUX_CHECK_EXTENSION_IN_REPLICATED_DATA = 317,
    /* a sub-payload runs past its compressed payload */
    ASF_DEMUX_CHECK_SUB_PAYLOAD_IN_PAYLOAD = 318,
    /* a sub-payload of a single compressed payload runs into the padding */
    ASF_DEMUX_CHECK_SUB_PAYLOAD_IN_PACKET = 319,
    /* sub-payloads that do not end with their payload (internal) */
    ASF_DEMUX_CHECK_SUB_PAYLOADS_END = 320,
    /* sub-payloads that do not end at the padding (internal) */
    ASF_DEMUX_CHECK_SUB_PAYLOADS_END_AT_PADDING = 321,
    /* a single payload that does not end at the padding (internal) */
    ASF_DEMUX_CHECK_SINGLE_PAYLOAD_END = 322,
    /* stated padding that does not end with the packet */
    ASF_DEMUX_CHECK_PADDING_ENDS_PACKET = 323,
    /* payloads that run past the packet's end */
    ASF_DEMUX_CHECK_PAYLOADS_IN_PACKET = 324,
    /* Property Flags whose Stream Number Length Type is not 01 (one byte), the only one the
     * format has */
    ASF_DEMUX_CHECK_STREAM_NUMBER_LENGTH_TYPE = 325,
    /* a payload of a stream that no Stream Properties Object of the header declares: the
     * payload is not handed out (ASF_DEMUX_PAYLOAD_SKIPPED) */
    ASF_DEMUX_CHECK_PAYLOAD_STREAM_DECLARED = 326,
    /* a payload whose Offset Into Media Object and length run past its Media Object Size:
     * one of several payloads is not handed out (ASF_DEMUX_PAYLOAD_SKIPPED); a single
     * payload, which fills its packet, says the packet is misread, and the packet is
     * abandoned (ASF_DEMUX_PACKET_ABANDONED) */
    ASF_DEMUX_CHECK_PAYLOAD_IN_MEDIA_OBJECT = 327,
    /* File Properties' minimum and maximum packet sizes differ: the packet size the Data
     * Object's size and packet count give, when it is one of them or lies between them, is
     * taken (ASF_DEMUX_GOES_ON) */
    ASF_DEMUX_CHECK_PACKET_SIZES_DIFFER = 328,
    /* after an abandoned packet, no packet head where the next packet was due, one packet
     * size after it (that packet damaged, or bytes lost or inserted before it): it is
     * abandoned in turn, at its first byte, and the search for a packet goes on */
    ASF_DEMUX_CHECK_PACKET_AFTER_ABANDONED = 329,

    /* The index phase (unit asf_index): the phase stops */
    /* an Object Size below 24 after the Data Object */
    ASF_DEMUX_CHECK_INDEX_OBJECT_SIZE = 401,
    /* a Simple Index entry runs past its object */
    ASF_DEMUX_CHECK_INDEX_ENTRY_IN_OBJECT = 402,
    /* the entries do not end where the Simple Index Object does */
    ASF_DEMUX_CHECK_INDEX_ENTRIES_END = 403,

    /* Calls (unit asf_file): the call is refused */
    /* asf_demux_set_position_in_file() past the File Size */
    ASF_DEMUX_CHECK_POSITION_IN_FILE = 501,
    /* asf_demux_construct_index() on a record that asf_demux_init_index_construction() has not
     * moved past the data phase */
    ASF_DEMUX_CHECK_INDEX_CONSTRUCTION_STARTED = 502
} asf_demux_check_t;

/* What the library does after a fault. */
typedef enum asf_demux_next {
    ASF_DEMUX_GOES_ON = 0,          /* advisory: parsing goes on as if the check held */
    ASF_DEMUX_PACKET_ABANDONED = 1, /* the packet is dropped (none of its later payloads is
                                     * delivered); parsing goes on at the next packet */
    ASF_DEMUX_PHASE_FAILED = 2,     /* the header walk failed: -2, and the next call starts
                                     * the header over */
    ASF_DEMUX_STOPPED = 3,          /* parsing stops for good: every later call of the phase
                                     * returns -1 at once, until the record is repositioned */
    ASF_DEMUX_CALL_REFUSED = 4,     /* the call was refused and changed nothing */
    ASF_DEMUX_PAYLOAD_SKIPPED = 5,  /* the payload is not handed out; the packet's other
                                     * payloads are */
    ASF_DEMUX_OBJECT_SKIPPED = 6    /* the header object is passed over at its declared end
                                     * and the walk goes on. What it told before the failed
                                     * check stays told (a Metadata or Language List
                                     * Object's records before the bad one, the names of an
                                     * Extended Stream Properties Object); a Stream
                                     * Properties Object tells nothing of its stream, which
                                     * stays undeclared (its payloads are passed over) */
} asf_demux_next_t;

/* "No packet" and "no offset", where a report or a position has none. */
#define ASF_DEMUX_NO_PACKET UINT32_MAX
#define ASF_DEMUX_NO_OFFSET UINT64_MAX

/* A fault, once per failed check, instead of its line on standard error.
 *   check        which check failed (see asf_demux_check_t)
 *   unit, line, condition  what the default line says:
 *                "[unit:line]ASSERT(condition) fails !"; the strings are the
 *                library's constants, valid for the life of the process
 *   file_offset  the file offset of the byte at which the check failed: the
 *                last byte read before it, i.e. the last byte of the field
 *                whose value broke the rule (counted by the record from 0
 *                at the Header Object's first byte, and set by the
 *                repositioning functions); for a refused
 *                asf_demux_set_position_in_file(), the offset asked for
 *   packet_number  the data packet (from 0) when the fault lies in one,
 *                else ASF_DEMUX_NO_PACKET
 *   next         what the library does next (see asf_demux_next_t)
 * Runs on the caller's thread inside the call that parses; may call
 * asf_demux_get_position() and the query functions. */
typedef void (*asf_diagnostic_cb_t)(void *user_data, asf_demux_check_t check, const char *unit,
                                    int32_t line, const char *condition, uint64_t file_offset,
                                    uint32_t packet_number, asf_demux_next_t next);

/* Registers the diagnostic callback: every later fault goes to it and
 * nothing is written to standard error; null gives the default line back.
 * Call after asf_demux_init(), which clears it. Returns 0, or -1 when state
 * is null. */
ASF_DEMUX_API int32_t asf_demux_set_diagnostic_callback(asf_demux_state_t *state,
                                                        asf_diagnostic_cb_t diagnostic_cb);

/* Where the library stands (asf_demux_get_position()). */
typedef struct asf_demux_position_t {
    /* The file offset of the next byte the library reads. */
    uint64_t file_offset;
    /* The data packet being read (from 0), or the next one between two
     * packets; ASF_DEMUX_NO_PACKET outside the data phase. */
    uint32_t packet_number;
    /* The Media Object Size of the current payload's media object: from its
     * replicated data, or a sub-payload's length for a compressed payload;
     * 0 when the payload states none (no replicated data) or outside a
     * payload. */
    uint32_t media_object_size;
    /* The file offset of that packet's first byte; ASF_DEMUX_NO_OFFSET
     * outside the data phase. */
    uint64_t packet_offset;
    /* The file offset of the current payload's first byte (its Stream
     * Number byte); ASF_DEMUX_NO_OFFSET outside a payload. */
    uint64_t payload_offset;
} asf_demux_position_t;

/* Fills *position with where the library stands. Inside payload_cb (slot
 * 12) and payload_extension_cb (slot 8) it describes the payload being
 * delivered; inside the diagnostic callback, the packet of the fault.
 * Reads the record (and, inside payload_cb, the packet's bytes in the
 * current buffer) and changes nothing; it costs the parse nothing when it
 * is not called. Returns 0, or -1 when state or position is null. */
ASF_DEMUX_API int32_t asf_demux_get_position(const asf_demux_state_t *state,
                                             asf_demux_position_t *position);

#ifdef __cplusplus
}
#endif

#endif /* ASF_DEMUX_H */
