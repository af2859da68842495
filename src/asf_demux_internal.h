/*
 * Internal layout of the demuxer: the state record, the resumable readers,
 * the GUID records and tables, and the parse-state numbers.
 *
 * Nothing here is installed. The functions declared with ASF_DEMUX_API are
 * exported from the shared library as the low-level entry points; everything
 * else is private to the library.
 */
#ifndef ASF_DEMUX_INTERNAL_H
#define ASF_DEMUX_INTERNAL_H

#include "asf_demux.h"

#include <stddef.h>
#include <stdint.h>
#include <string.h>

#ifdef __cplusplus
extern "C" {
#endif

/* ---------------------------------------------------------------------------
 * Sizes fixed by the format and by the record
 * ------------------------------------------------------------------------- */

enum {
    ASF_GUID_SIZE = 16,
    ASF_OBJECT_HEADER_SIZE = 24,         /* Object ID (16) + Object Size (8) */
    ASF_DATA_OBJECT_HEAD_SIZE = 50,      /* Data Object fields before packet 0 */
    ASF_MAX_STREAMS = 128,               /* stream numbers are 7 bits */
    ASF_MAX_EXTENSION_SYSTEMS = 6,       /* registry slots per stream */
    ASF_VARIABLE_EXTENSION_SIZE = 0xFFFF /* Extension Data Size: size word in each payload */
};

/* ---------------------------------------------------------------------------
 * Parse states. The phases own consecutive ranges: the header phase runs
 * while parse_state <= ASF_PS_HEADER_LAST, the data phase while
 * parse_state <= ASF_PS_DATA_LAST, the index phase after that.
 * ------------------------------------------------------------------------- */

enum asf_parse_state {
    ASF_PS_HEADER_OBJECT = 0,

    /* File Properties Object */
    ASF_PS_FILE_PROPERTIES_FILE_ID = 3,
    ASF_PS_FILE_PROPERTIES_FILE_SIZE = 4,
    ASF_PS_FILE_PROPERTIES_CREATION_DATE = 5,
    ASF_PS_FILE_PROPERTIES_DATA_PACKETS_COUNT = 6,
    ASF_PS_FILE_PROPERTIES_PLAY_DURATION = 7,
    ASF_PS_FILE_PROPERTIES_SEND_DURATION = 8,
    ASF_PS_FILE_PROPERTIES_PREROLL = 9,
    ASF_PS_FILE_PROPERTIES_FLAGS = 10,
    ASF_PS_FILE_PROPERTIES_MIN_PACKET_SIZE = 11,
    ASF_PS_FILE_PROPERTIES_MAX_PACKET_SIZE = 12,
    ASF_PS_FILE_PROPERTIES_MAX_BITRATE = 13,
    ASF_PS_FILE_PROPERTIES_DONE = 14,

    /* Stream Properties Object */
    ASF_PS_STREAM_TYPE = 14,
    ASF_PS_ERROR_CORRECTION_TYPE = 15,
    ASF_PS_TYPE_SPECIFIC_DATA_LENGTH = 16,
    ASF_PS_ERROR_CORRECTION_DATA_LENGTH = 17,
    ASF_PS_STREAM_PROPERTIES_FLAGS = 18,
    ASF_PS_STREAM_PROPERTIES_RESERVED = 19,
    ASF_PS_TYPE_SPECIFIC_DATA = 20,
    ASF_PS_AUDIO_MEDIA = 21, /* Codec ID */
    ASF_PS_AUDIO_NUMBER_OF_CHANNELS = 22,
    ASF_PS_AUDIO_SAMPLES_PER_SECOND = 23,
    ASF_PS_AUDIO_AVERAGE_BYTES_PER_SECOND = 24,
    ASF_PS_AUDIO_BLOCK_ALIGNMENT = 25,
    ASF_PS_AUDIO_BITS_PER_SAMPLE = 26,
    ASF_PS_AUDIO_CODEC_SPECIFIC_DATA_SIZE = 27,
    ASF_PS_AUDIO_CODEC_SPECIFIC_DATA = 28,
    ASF_PS_VIDEO_MEDIA = 29, /* encoded width, height, flags, u16 format size */
    ASF_PS_VIDEO_FORMAT_DATA_SIZE = 30,
    ASF_PS_VIDEO_IMAGE_WIDTH = 31,
    ASF_PS_VIDEO_IMAGE_HEIGHT = 32,
    ASF_PS_VIDEO_RESERVED_BITS_PER_PIXEL = 33,
    ASF_PS_VIDEO_COMPRESSION_ID = 34,
    ASF_PS_VIDEO_IMAGE_SIZE_AND_COLORS = 35,
    ASF_PS_VIDEO_CODEC_SPECIFIC_DATA = 36,

    /* Stream Bitrate Properties Object */
    ASF_PS_BITRATE_RECORDS_COUNT = 37,
    ASF_PS_BITRATE_RECORDS = 38,
    ASF_PS_BITRATE_RECORD_FLAGS = 39,   /* sub_parse_state */
    ASF_PS_BITRATE_RECORD_AVERAGE = 40, /* sub_parse_state */
    ASF_PS_BITRATE_DONE = 39,

    /* Bitrate Mutual Exclusion Object */
    ASF_PS_EXCLUSION_TYPE = 42,
    ASF_PS_STREAM_NUMBERS_COUNT = 43,
    ASF_PS_STREAM_NUMBERS = 44,
    ASF_PS_EXCLUSION_DONE = 45,

    /* Metadata Object */
    ASF_PS_METADATA_RECORDS_COUNT = 45,
    ASF_PS_METADATA_RESERVED = 46,
    ASF_PS_METADATA_STREAM_NUMBER = 47,
    ASF_PS_METADATA_NAME_LENGTH = 48,
    ASF_PS_METADATA_DATA_TYPE = 49,
    ASF_PS_METADATA_DATA_LENGTH = 50,
    ASF_PS_METADATA_NAME_DATA = 51,

    ASF_PS_HEADER_LAST = 776,

    /* Data Object */
    ASF_PS_DATA_OBJECT_GUID = 777,
    ASF_PS_DATA_OBJECT_SIZE = 778,
    ASF_PS_DATA_FILE_ID = 779,
    ASF_PS_DATA_TOTAL_PACKETS = 780,
    ASF_PS_DATA_RESERVED = 781,
    ASF_PS_PACKET_START = 782,
    ASF_PS_ERROR_CORRECTION_DATA = 783,
    ASF_PS_LENGTH_TYPE_FLAGS = 784,
    ASF_PS_PROPERTY_FLAGS = 785,
    ASF_PS_PACKET_LENGTH = 786,
    ASF_PS_SEQUENCE = 787,
    ASF_PS_PADDING_LENGTH = 788,
    ASF_PS_SEND_TIME = 789,
    ASF_PS_PAYLOAD_FLAGS = 790,
    ASF_PS_STREAM_NUMBER = 791,
    ASF_PS_MEDIA_OBJECT_NUMBER = 792,
    ASF_PS_OFFSET_INTO_MEDIA_OBJECT = 793,
    ASF_PS_REPLICATED_DATA_LENGTH = 794,
    ASF_PS_PRESENTATION_TIME_DELTA = 795,
    ASF_PS_MEDIA_OBJECT_SIZE = 796,
    ASF_PS_PRESENTATION_TIME = 797,
    ASF_PS_EXTENSION_DATA_SIZE = 798,
    ASF_PS_EXTENSION_DATA = 799,
    ASF_PS_REPLICATED_DATA_REST = 800,
    ASF_PS_PAYLOAD_LENGTH = 801,
    ASF_PS_SUB_PAYLOADS = 802,
    ASF_PS_SUB_PAYLOAD_DATA_LENGTH = 803, /* sub_parse_state */
    ASF_PS_SUB_PAYLOAD_DATA = 804,        /* sub_parse_state */
    ASF_PS_PAYLOAD_DATA = 805,
    ASF_PS_PACKET_END = 806,
    ASF_PS_PACKET_RESYNC = 807,     /* skipping to the next packet after a bad one */
    ASF_PS_DATA_STOPPED = 808,      /* bad packet, packet size unknown: nothing more */
    ASF_PS_PACKET_INDEX_GUID = 809, /* a packet start that may be an index object's GUID */
    /* The Data Object ended at an index object's GUID read where a packet
     * was to start: the index phase goes on with its Object Size. */
    ASF_PS_DATA_INDEX_OBJECT_FOUND = 810,
    ASF_PS_DATA_LAST = 1076,

    /* Objects after the Data Object */
    ASF_PS_INDEX_OBJECT_GUID = 1077,
    ASF_PS_INDEX_OBJECT_SIZE = 1078,
    ASF_PS_INDEX_OBJECT_BODY = 1079,
    ASF_PS_SIMPLE_INDEX_FILE_ID = 1080,
    ASF_PS_SIMPLE_INDEX_TIME_INTERVAL = 1081,
    ASF_PS_SIMPLE_INDEX_MAX_PACKET_COUNT = 1082,
    ASF_PS_SIMPLE_INDEX_ENTRIES_COUNT = 1083,
    ASF_PS_SIMPLE_INDEX_PACKET_NUMBER = 1084,
    ASF_PS_SIMPLE_INDEX_PACKET_COUNT = 1085,
    ASF_PS_INDEX_STOPPED = 1086 /* an object that broke the format: nothing more */
};

/* ---------------------------------------------------------------------------
 * The state record
 * ------------------------------------------------------------------------- */

/* Payload extension systems of one stream, from its Extended Stream
 * Properties Object; read for every payload of the stream. */
typedef struct asf_stream_extensions_t {
    uint16_t count;                                 /* as declared by the file */
    uint16_t data_size[ASF_MAX_EXTENSION_SYSTEMS];  /* 0xFFFF: size word in each payload */
    uint16_t system_bit[ASF_MAX_EXTENSION_SYSTEMS]; /* 1 << index in ASF_Extension_System_ID */
} asf_stream_extensions_t;

typedef struct asf_callbacks_t {
    asf_unknown_object_cb_t unknown_object_cb;                           /* slot 0 */
    asf_file_properties_cb_t file_properties_cb;                         /* slot 1 */
    asf_stream_bitrate_properties_cb_t stream_bitrate_properties_cb;     /* slot 2 */
    asf_video_media_cb_t video_media_cb;                                 /* slot 3 */
    asf_audio_media_cb_t audio_media_cb;                                 /* slot 4 */
    asf_bitrate_mutual_exclusion_cb_t bitrate_mutual_exclusion_cb;       /* slot 5 */
    asf_content_encryption_cb_t content_encryption_cb;                   /* slot 6 */
    asf_extended_content_encryption_cb_t extended_content_encryption_cb; /* slot 7 */
    asf_payload_extension_cb_t payload_extension_cb;                     /* slot 8 */
    asf_digital_signature_cb_t digital_signature_cb;                     /* slot 9 */
    asf_language_list_cb_t language_list_cb;                             /* slot 10 */
    asf_extended_stream_properties_cb_t extended_stream_properties_cb;   /* slot 11 */
    asf_payload_cb_t payload_cb;                                         /* slot 12 */
    asf_simple_index_cb_t simple_index_cb;                               /* slot 13 */
    asf_reserved_cb_t reserved_cb;                                       /* slot 14 */
    asf_metadata_cb_t metadata_cb;                                       /* slot 15 */
} asf_callbacks_t;

/* Where the fields of a packet of a common kind lie, for the data phase's
 * fast paths (asf_data.cpp). Offsets are from the packet start; masks keep
 * a field's bytes of a four-byte load. */
typedef struct packet_layout {
    uint8_t length_type;            /* Length Type Flags */
    uint8_t property;               /* Property Flags */
    uint8_t error_correction_flags; /* what take_first_byte() leaves for the first byte */
    uint8_t number_present;         /* whether there is a Media Object Number field */
    uint32_t packet_length_at;
    uint32_t padding_at;
    uint32_t payload_at; /* the Stream Number */
    uint32_t number_at;
    uint32_t offset_at;
    uint32_t replicated_at; /* the Replicated Data Length */
    uint32_t time_at;       /* the Presentation Time */
    uint64_t data_at;       /* the payload data */
    uint32_t packet_length_mask;
    uint32_t padding_mask;
    uint32_t number_mask;
    uint32_t offset_mask;
    uint32_t replicated_mask;
    uint32_t replicated_length;
    uint64_t packet_size;    /* the file's fixed packet size */
    uint64_t signature;      /* first, length_type and property in an eight-byte load */
    uint64_t signature_mask; /* the bytes of that load they lie in */
    uint8_t lengths_stated;  /* whether a Packet Length or Padding Length field is present */
} packet_layout;

/* How many multiple-payload layouts the record keeps. A muxer's
 * multiple-payload packets commonly come in three layouts that differ only
 * in the width of the Padding Length field (none for a full packet, one or
 * two bytes): with fewer slots the two rarer ones take the common one's
 * place in turn, and a packet of each kind after them goes field by field
 * (the benchmark file's 2,073 are 1,778, 192 and 103 of the three). */
enum { ASF_KNOWN_PAYLOADS_LAYOUTS = 3 };

/* The layout of a multiple-payload packet, kept by the fast paths like
 * packet_layout: the places of its head's fields, and those of each
 * payload's fields from the payload's start. A payload's fields are given
 * by where they end, with the shift that takes a field of their width out
 * of the four-byte load ending there (32 - 8 x width). */
typedef struct payloads_layout {
    uint64_t signature; /* as packet_layout's */
    uint64_t signature_mask;
    uint64_t packet_size;
    uint8_t length_type;
    uint8_t property;
    uint8_t error_correction_flags;
    uint8_t payload_length_type; /* the Payload Flags without the payload count */
    uint8_t number_present;
    uint32_t packet_length_at;
    uint32_t padding_at;
    uint32_t payload_flags_at;
    uint32_t packet_length_mask;
    uint32_t padding_mask;
    uint32_t number_end; /* from the payload's start, the Stream Number at 0 */
    uint32_t offset_end;
    uint32_t replicated_end; /* the Replicated Data Length's */
    uint32_t time_end;       /* the Presentation Time's */
    uint32_t length_end;     /* the Payload Length's, where the data begins */
    uint32_t number_shift;
    uint32_t offset_shift;
    uint32_t replicated_shift;
    uint32_t length_shift;
    uint32_t replicated_length; /* of every payload */
    uint64_t payload_limit;     /* the furthest into the packet a payload may begin */
} payloads_layout;

/* A failed check of the data phase, until the packet is abandoned. */
typedef struct asf_pending_fault {
    int32_t check; /* asf_demux_check_t, 0 when none is pending */
    int32_t line;
    const char *condition;
} asf_pending_fault;

struct asf_demux_state_t {
    void *user_data;
    uint64_t Object_Size; /* the top-level object being parsed */

    /* File Properties Object */
    uint8_t File_ID[16];
    uint64_t File_Size;
    uint64_t Data_Packets_Count;
    uint64_t Preroll;
    uint32_t Minimum_Data_Packet_Size;
    uint32_t Maximum_Data_Packet_Size;
    uint8_t Broadcast_Flag;
    uint8_t Seekable_Flag;
    uint64_t Creation_Date;
    uint64_t Play_Duration;
    uint64_t Send_Duration;
    uint32_t File_Properties_Flags;
    uint32_t Maximum_Bitrate;

    /* Stream Bitrate Properties and Bitrate Mutual Exclusion Objects */
    uint8_t Exclusion_Type_Bitrate;
    uint16_t Stream_Numbers_Count;
    uint16_t Record_Stream_Number;
    uint16_t Bitrate_Records_Count;
    uint32_t Average_Bitrate;

    /* Stream Properties Object */
    asf_guid_t Stream_Type;
    uint32_t Type_Specific_Data_Length;
    uint32_t Error_Correction_Data_Length;
    uint16_t Stream_Properties_Flags;
    uint16_t Codec_ID;
    uint16_t Number_of_Channels;
    uint32_t Samples_Per_Second;
    uint32_t Average_Number_of_Bytes_Per_Second;
    uint16_t Block_Alignment;
    uint16_t Bits_Per_Sample;
    uint16_t Codec_Specific_Data_Size;
    uint32_t Format_Data_Size;
    uint32_t Image_Width;
    uint32_t Image_Height;
    uint32_t Compression_ID;

    /* Data packets and payloads */
    uint8_t Error_Correction_Flags;
    uint8_t Length_Type_Flags;
    uint64_t start_of_packet; /* position_in_object where the packet began */
    uint8_t Property_Flags;
    uint32_t Packet_Length;
    uint32_t Packet_Length_InStream;
    uint8_t Payload_Flags;
    uint8_t Stream_Number;
    uint32_t Media_Object_Number;
    uint32_t Offset_Into_Media_Object;
    /* The replicated data's two fixed fields, side by side in the file's
     * order, so that the fast paths store both from one eight-byte load
     * (asf_take_replicated_fixed()). */
    uint32_t Media_Object_Size;
    uint32_t Presentation_Time;
    uint8_t presentation_time_valid;
    uint8_t Key_Frame;
    uint32_t Replicated_Data_Length;
    uint32_t replicated_data_read;
    uint8_t Presentation_Time_Delta;
    uint32_t Payload_Length;
    uint8_t Sub_Payload_Data_Length;
    uint64_t start_of_sub_payload_data;
    uint32_t Padding_Length;
    uint64_t resync_length; /* packet length to skip by after an abandoned packet */

    /* Simple Index Object */
    uint64_t Index_Entry_Time_Interval;
    uint32_t Maximum_Packet_Count;
    uint32_t Index_Entries_Count;
    uint32_t Packet_Number;
    uint16_t Packet_Count;

    uint32_t bitrate_mutual_exclusion_count;
    uint8_t simple_index_count;

    /* Input and positions */
    const uint8_t *buffer;
    uint64_t buffer_size;
    uint64_t position_in_buffer; /* invariant: <= buffer_size */
    uint64_t position_in_object;
    uint64_t position_in_file;

    /* A Padding Object cut by the end of a buffer */
    uint64_t padding_bytes_left;
    uint64_t padding_position;
    /* The Header Extension Object whose child loop holds that cut: the
     * Header Object position where its body begins, and its Object Size
     * (0 when the cut lies directly in the Header Object). */
    uint64_t header_extension_start;
    uint64_t header_extension_size;
    /* Where the header object (or the part of it) being read ends, in
     * position_in_object's frame: no field of it is read past this. */
    uint64_t object_end;

    int32_t parse_state;
    int32_t sub_parse_state;
    uint64_t bytes_left; /* bytes still to read, skip or hand out for the field */
    asf_guid_t current_guid;
    /* A count whose meaning depends on the phase: in the header, the
     * records read of the Stream Bitrate Properties or Bitrate Mutual
     * Exclusion Object being parsed; in the data phase, the packets
     * completed in the Data Object (the packet number, set by the seeking
     * entry points); in the index phase, the top-level objects consumed
     * after the Data Object, then, within the Simple Index Object, the
     * entries read. */
    uint32_t item_index;
    uint64_t payload_index; /* payloads completed in a multiple-payload packet */
    int32_t guid_match;
    int32_t streaming_behavior;
    uint64_t header_objects_size;
    uint64_t data_objects_size;
    /* Where the Data Object's body ends, in position_in_object: its Object
     * Size less its 24 bytes of GUID and size, taken with the Object Size
     * (asf_take_data_body_end()) for the data phase's end tests. */
    uint64_t data_body_end;

    /* Metadata Object */
    uint16_t Description_Records_Count;
    uint16_t description_record_index;
    uint16_t Metadata_Stream_Number;
    uint16_t Name_Length;
    uint16_t Data_Type;
    uint32_t Data_Length;
    uint32_t AspectRatioX;
    uint32_t AspectRatioY;
    uint16_t aspect_ratio_stream; /* the stream AspectRatioX and AspectRatioY belong to */

    /* Replicated data */
    uint16_t extension_index;
    uint16_t extension_data_size;
    asf_stream_extensions_t stream_extensions[ASF_MAX_STREAMS];

    asf_callbacks_t callbacks;
    asf_diagnostic_cb_t diagnostic_cb; /* null: faults go to standard error */
    /* A packet check that failed in the reference parser, reported by the
     * code that abandons the packet, which alone knows what follows
     * (asf_pending_fault_report()); check 0 when there is none. */
    asf_pending_fault pending_fault;

    /* The fast paths' own: the layout of the last single-payload packet of
     * a common kind (valid when known_layout_set), kept for the packets
     * after it, in this call and the later ones. The reference parser
     * neither sets nor reads these fields. Turning streaming behaviour on
     * forgets them all (asf_forget_known_layouts()). */
    packet_layout known_layout;
    uint8_t known_layout_set;
    /* The same for the last multiple-payload packets of a common kind, of
     * as many layouts as there are slots: files mix packets with and
     * without padding, whose payloads lie at other places. */
    payloads_layout known_payloads_layouts[ASF_KNOWN_PAYLOADS_LAYOUTS];
    uint8_t known_payloads_layouts_set; /* slots filled, from the first */
    uint8_t known_payloads_layout_next; /* the slot a new layout replaces */
    /* Whether the packet being read began where the buffer's end cut it and
     * no kept layout read it: its layout is taken when it ends. */
    uint8_t known_layout_missed;
    /* Whether the record stands inside the data of a single-payload packet
     * that the kept layout began at a buffer's end, with the checks of the
     * packet's end made on it: known_cut_tail bytes follow the data up to
     * the packet's end. A call that hands out the rest of the data and
     * reaches the next packet start then needs no other test. */
    uint8_t known_cut_pending;
    uint32_t known_cut_tail;
    /* Whether the record holds the values that every packet of the kept
     * single-payload layout gives the fields of take_known_layout_fields()
     * (a layout without Packet Length and Padding Length fields): stored
     * for the last packet the fast paths read with it, and written by
     * nothing since. Cleared by whatever else reads a packet's head (the
     * packet loop's read_packet(), the multiple-payload layouts' cut
     * packets and runs) and when the layouts are forgotten; the rest of a
     * packet that a later call resumes writes only its payloads' fields,
     * and such a packet's head was read by one of those. */
    uint8_t known_layout_fields_held;
};

/* For the few small functions on the per-packet path that the compiler
 * would otherwise leave as calls. */
#if defined(__GNUC__) || defined(__clang__)
#define ASF_ALWAYS_INLINE inline __attribute__((always_inline))
#else
#define ASF_ALWAYS_INLINE inline
#endif
/* For the field-by-field parsers that the fast path leaves out of the
 * per-packet path, so that they do not weigh on it. */
#if defined(__GNUC__) || defined(__clang__)
#define ASF_NOINLINE __attribute__((noinline))
#else
#define ASF_NOINLINE
#endif

/* A hint that the bytes at p will be read soon; nothing is read now, and p
 * may lie anywhere. */
#if defined(__GNUC__) || defined(__clang__)
#define ASF_PREFETCH(p) __builtin_prefetch(p)
#else
#define ASF_PREFETCH(p) ((void)(p))
#endif

/* Hints the line of the byte at bytes into base; its address is computed
 * as an integer, since it may lie past the buffer's end: a hint reads
 * nothing. Always inlined: a hint has no effect that the compiler sees, so
 * that it drops the call of a function that only hints. */
static ASF_ALWAYS_INLINE void hint_byte(const uint8_t *base, uint64_t at)
{
    ASF_PREFETCH((const uint8_t *)((uintptr_t)base + at));
}

/* How many bytes from a packet's start the fast paths read before a
 * single payload's data, in the common kind of packet: an 11- to 14-byte
 * head, then a 15-byte payload header (a one-byte Stream Number and Media
 * Object Number, a four-byte offset, a one-byte Replicated Data Length and
 * the 8 bytes of replicated data), 26 to 29 bytes in all. */
enum { PACKET_HEAD_HINT_SPAN = 32 };

/* Hints the first PACKET_HEAD_HINT_SPAN bytes of the packet that starts at
 * bytes into base: the cache lines of both ends, which are two lines for a
 * packet that starts in the last 31 bytes of one (every packet of a file
 * whose packet size is a multiple of 64, when the first does). */
static ASF_ALWAYS_INLINE void hint_packet_head(const uint8_t *base, uint64_t at)
{
    hint_byte(base, at);
    hint_byte(base, at + PACKET_HEAD_HINT_SPAN - 1);
}

/* How many packets ahead of the one being read the fast paths hint a
 * packet's head. A hint helps only if it comes long before the read: a
 * line that is in no cache can take 200 ns and more to arrive where memory
 * is shared (a virtual machine), while a call with buffers of a few
 * kilobytes reads a packet in 20 to 40 ns. The hardware's stride
 * prefetcher does not make up for it: it follows one load instruction at
 * a fixed stride, and the heads of a file read in small buffers are read
 * by different code from call to call. Eight packets at 30 ns give the
 * line 240 ns; eight 3,200-byte packets are 25 KB, and the two lines per
 * packet stay in the caches until they are read. Twelve and sixteen
 * measured no better, and eight times the size is one address
 * computation on x86-64. */
enum { PACKETS_HINTED_AHEAD = 8 };

/* Hints the head of the packet PACKETS_HINTED_AHEAD packets of size bytes
 * after the one at p, where it lies when the caller's buffers follow one
 * another in memory (a mapped file, a file read whole, a ring of buffers
 * filled in order). When they do not, the hint names some other memory
 * and costs only its two lines. */
static ASF_ALWAYS_INLINE void hint_packet_ahead(const uint8_t *p, uint64_t size)
{
    hint_packet_head(p, PACKETS_HINTED_AHEAD * size);
}

/* ---------------------------------------------------------------------------
 * Faults: one report per failed format check, to the diagnostic callback
 * when one is registered, else as one line on standard error.
 * ------------------------------------------------------------------------- */

/* Reports a fault with the place given. */
void asf_report_fault(asf_demux_state_t *state, asf_demux_check_t check, const char *unit, int line,
                      const char *condition, uint64_t offset, uint32_t packet,
                      asf_demux_next_t next);

/* Reports a fault at the byte the record read last, in the packet it
 * stands in. */
void asf_fault(asf_demux_state_t *state, asf_demux_check_t check, const char *unit, int line,
               const char *condition, asf_demux_next_t next);

/* What follows a fault that only the phase decides: the header walk fails
 * (and starts over on the next call); after the header, parsing stops. */
static inline asf_demux_next_t asf_phase_fault_next(const asf_demux_state_t *state)
{
    return state->parse_state <= ASF_PS_HEADER_LAST ? ASF_DEMUX_PHASE_FAILED : ASF_DEMUX_STOPPED;
}

/* Evaluates to 1 when cond holds; else reports the fault check, with the
 * condition text, the unit of the calling source file and this line, and
 * gives 0. */
#define ASF_CHECK(state, check, cond, text)                                                        \
    ((cond)                                                                                        \
         ? 1                                                                                       \
         : (asf_fault((state), (check), ASF_UNIT, __LINE__, (text), asf_phase_fault_next(state)),  \
            0))

/* The same for an advisory check: parsing goes on whatever it gives. */
#define ASF_ADVISE(state, check, cond, text)                                                       \
    ((cond) ? 1 : (asf_fault((state), (check), ASF_UNIT, __LINE__, (text), ASF_DEMUX_GOES_ON), 0))

/* ---------------------------------------------------------------------------
 * Resumable readers. Each consumes at most bytes_left bytes and never reads
 * at or beyond buffer_size; a field interrupted by the end of the buffer
 * keeps its partial value and leaves the missing count in bytes_left.
 * ------------------------------------------------------------------------- */

#define ASF_SPLIT_ERROR UINT64_MAX /* BYTES_skip / BYTES_split after a diagnostic */

ASF_DEMUX_API int32_t BYTE_get(asf_demux_state_t *state, uint8_t *dest);
ASF_DEMUX_API int32_t WORD_get(asf_demux_state_t *state, uint16_t *dest);
ASF_DEMUX_API int32_t DWORD_get(asf_demux_state_t *state, uint32_t *dest);
ASF_DEMUX_API int32_t QWORD_get(asf_demux_state_t *state, uint64_t *dest);
ASF_DEMUX_API int32_t File_ID_get(asf_demux_state_t *state, uint8_t dest[16]);
ASF_DEMUX_API uint64_t BYTES_skip(asf_demux_state_t *state);
ASF_DEMUX_API uint64_t BYTES_split(asf_demux_state_t *state, const uint8_t **data,
                                   uint64_t *length);
ASF_DEMUX_API int32_t WCHARcomp(const uint8_t *wide, const char *narrow, uint32_t byte_length);

/* ---------------------------------------------------------------------------
 * Inline forms of the readers, for the parsers. Each handles the common case
 * itself (the record is consistent and the field's missing bytes lie whole
 * in the buffer, or the piece is simply what the buffer holds) and hands
 * every other case, diagnostics included, to the exported reader, so that
 * both forms always give the same result.
 * ------------------------------------------------------------------------- */

/* data_body_end from the Data Object's Object Size (Object_Size), which
 * the end test between packets compares position_in_object with. */
static inline void asf_take_data_body_end(asf_demux_state_t *state)
{
    state->data_body_end = state->Object_Size - ASF_OBJECT_HEADER_SIZE;
}

/* Counts n more bytes as consumed in the buffer, the object and the
 * file. */
static inline void asf_advance_positions(asf_demux_state_t *state, uint64_t n)
{
    state->position_in_buffer += n;
    state->position_in_object += n;
    state->position_in_file += n;
}

/* Counts n bytes of the current field as consumed. */
static inline void asf_advance(asf_demux_state_t *state, uint64_t n)
{
    asf_advance_positions(state, n);
    state->bytes_left -= n;
}

/* Little-endian values from bytes that are known to be there. On a
 * compiler that tells the byte order, one load (byte-swapped on a
 * big-endian host): assembled from single bytes instead, a load that
 * follows a store to the record may be left as byte loads, the bytes
 * being allowed to alias the record. */
#if defined(__BYTE_ORDER__) && defined(__ORDER_LITTLE_ENDIAN__) && defined(__ORDER_BIG_ENDIAN__)
#if __BYTE_ORDER__ == __ORDER_BIG_ENDIAN__
#define ASF_FROM_LE(bits, v) __builtin_bswap##bits(v)
#else
#define ASF_FROM_LE(bits, v) (v)
#endif

static inline uint16_t asf_le16(const uint8_t *p)
{
    uint16_t v;
    memcpy(&v, p, sizeof v);
    return ASF_FROM_LE(16, v);
}

static inline uint32_t asf_le32(const uint8_t *p)
{
    uint32_t v;
    memcpy(&v, p, sizeof v);
    return ASF_FROM_LE(32, v);
}

static inline uint64_t asf_le64(const uint8_t *p)
{
    uint64_t v;
    memcpy(&v, p, sizeof v);
    return ASF_FROM_LE(64, v);
}
#else
static inline uint16_t asf_le16(const uint8_t *p)
{
    return (uint16_t)(p[0] | (uint16_t)p[1] << 8);
}

static inline uint32_t asf_le32(const uint8_t *p)
{
    return (uint32_t)p[0] | (uint32_t)p[1] << 8 | (uint32_t)p[2] << 16 | (uint32_t)p[3] << 24;
}

static inline uint64_t asf_le64(const uint8_t *p)
{
    return (uint64_t)asf_le32(p) | (uint64_t)asf_le32(p + 4) << 32;
}
#endif

/* Whether the width bytes of a fresh field (bytes_left == width) all lie in
 * the buffer. */
static inline int asf_whole_field(const asf_demux_state_t *state, uint64_t width)
{
    return state->bytes_left == width && state->position_in_buffer <= state->buffer_size &&
           state->buffer_size - state->position_in_buffer >= width;
}

/* The next byte of the buffer; the caller has checked that there is one. */
static inline const uint8_t *asf_cursor(const asf_demux_state_t *state)
{
    return state->buffer + state->position_in_buffer;
}

static inline int32_t asf_byte_get(asf_demux_state_t *state, uint8_t *dest)
{
    if (state->position_in_buffer < state->buffer_size && state->bytes_left != 0) {
        *dest = *asf_cursor(state);
        asf_advance(state, 1);
        return 1;
    }
    return BYTE_get(state, dest);
}

static inline int32_t asf_word_get(asf_demux_state_t *state, uint16_t *dest)
{
    if (asf_whole_field(state, 2)) {
        *dest = asf_le16(asf_cursor(state));
        asf_advance(state, 2);
        return 2;
    }
    return WORD_get(state, dest);
}

static inline int32_t asf_dword_get(asf_demux_state_t *state, uint32_t *dest)
{
    if (asf_whole_field(state, 4)) {
        *dest = asf_le32(asf_cursor(state));
        asf_advance(state, 4);
        return 4;
    }
    return DWORD_get(state, dest);
}

static inline int32_t asf_qword_get(asf_demux_state_t *state, uint64_t *dest)
{
    if (asf_whole_field(state, 8)) {
        *dest = asf_le64(asf_cursor(state));
        asf_advance(state, 8);
        return 8;
    }
    return QWORD_get(state, dest);
}

/* Bytes of the current field that the buffer holds (position checked). */
static inline uint64_t asf_available(const asf_demux_state_t *state)
{
    uint64_t in_buffer = state->buffer_size - state->position_in_buffer;
    return state->bytes_left <= in_buffer ? state->bytes_left : in_buffer;
}

static inline uint64_t asf_bytes_skip(asf_demux_state_t *state)
{
    if (state->position_in_buffer <= state->buffer_size) {
        uint64_t n = asf_available(state);
        asf_advance(state, n);
        return n;
    }
    return BYTES_skip(state);
}

static inline uint64_t asf_bytes_split(asf_demux_state_t *state, const uint8_t **data,
                                       uint64_t *length)
{
    if (state->position_in_buffer <= state->buffer_size) {
        if (state->bytes_left == 0 || state->position_in_buffer == state->buffer_size)
            return 0;
        uint64_t n = asf_available(state);
        *data = asf_cursor(state);
        *length = n;
        asf_advance(state, n);
        return n;
    }
    return BYTES_split(state, data, length);
}

/* Whether this call has consumed input: the field step's test for arming. A
 * field reached after bytes of this call were consumed starts fresh and is
 * armed; at position 0 it is the field the previous call stopped in,
 * already armed. */
static inline int asf_consumed_in_call(const asf_demux_state_t *state)
{
    return state->position_in_buffer != 0;
}

/* Hands out the body armed in bytes_left piece by piece (one piece: the rest
 * of the body or of the buffer) and reports whether a piece was handed out. */
static inline int asf_split_piece(asf_demux_state_t *state, const uint8_t **data, uint64_t *length)
{
    uint64_t n = asf_bytes_split(state, data, length);
    return n != 0 && n != ASF_SPLIT_ERROR;
}

/* ---------------------------------------------------------------------------
 * Field steps, for every phase: arm the field when this call has consumed
 * input (a field reached at the start of a call is the one the previous
 * call stopped in, already armed), read what the buffer holds of it, and
 * tell whether it is complete (1) or the buffer ran out first (0).
 * ------------------------------------------------------------------------- */

static inline int asf_field_u8(asf_demux_state_t *state, uint8_t *dest)
{
    if (asf_consumed_in_call(state))
        state->bytes_left = 1;
    asf_byte_get(state, dest);
    return state->bytes_left == 0;
}

static inline int asf_field_u16(asf_demux_state_t *state, uint16_t *dest)
{
    if (asf_consumed_in_call(state))
        state->bytes_left = 2;
    asf_word_get(state, dest);
    return state->bytes_left == 0;
}

static inline int asf_field_u32(asf_demux_state_t *state, uint32_t *dest)
{
    if (asf_consumed_in_call(state))
        state->bytes_left = 4;
    asf_dword_get(state, dest);
    return state->bytes_left == 0;
}

static inline int asf_field_u64(asf_demux_state_t *state, uint64_t *dest)
{
    if (asf_consumed_in_call(state))
        state->bytes_left = 8;
    asf_qword_get(state, dest);
    return state->bytes_left == 0;
}

/* length bytes skipped. */
static inline int asf_field_skip(asf_demux_state_t *state, uint64_t length)
{
    if (asf_consumed_in_call(state))
        state->bytes_left = length;
    asf_bytes_skip(state);
    return state->bytes_left == 0;
}

/* A field of length bytes handed out in one piece when wanted (the piece is
 * the whole field whenever the buffer holds it), skipped otherwise. Sets
 * *data and *piece to the piece, or to null and 0. */
static inline int asf_field_piece(asf_demux_state_t *state, uint64_t length, int wanted,
                                  const uint8_t **data, uint64_t *piece)
{
    if (asf_consumed_in_call(state))
        state->bytes_left = length;
    *data = NULL;
    *piece = 0;
    if (!wanted)
        asf_bytes_skip(state);
    else if (!asf_split_piece(state, data, piece))
        *data = NULL, *piece = 0;
    return state->bytes_left == 0;
}

/* ---------------------------------------------------------------------------
 * GUID records, tables and dispatch
 * ------------------------------------------------------------------------- */

enum {
    ASF_HEADER_OBJECT_TABLE_SIZE = 15,
    ASF_HEADER_EXTENSION_TABLE_SIZE = 12,
    ASF_INDEX_OBJECT_TABLE_SIZE = 4,
    ASF_EXTENSION_SYSTEM_TABLE_SIZE = 6
};

extern const asf_guid_t Header_Object_GUID[ASF_HEADER_OBJECT_TABLE_SIZE];
extern const asf_guid_t Header_Extension_Object_GUID[ASF_HEADER_EXTENSION_TABLE_SIZE];
extern const asf_guid_t Index_Object_GUID[ASF_INDEX_OBJECT_TABLE_SIZE];
extern const asf_guid_t ASF_Extension_System_ID[ASF_EXTENSION_SYSTEM_TABLE_SIZE];

extern const asf_guid_t ASF_Header_Object_GUID[1];
extern const asf_guid_t ASF_Data_Object_GUID[1];
extern const asf_guid_t ASF_Stream_Properties_Object_GUID[1];
extern const asf_guid_t ASF_Mutex_Bitrate_GUID[1];
extern const asf_guid_t ASF_Audio_Media_GUID[1];
extern const asf_guid_t ASF_Video_Media_GUID[1];
extern const asf_guid_t ASF_Binary_Media_GUID[1];
extern const asf_guid_t ASF_Command_Media_GUID[1];
extern const asf_guid_t ASF_Format_WaveFormatEx_GUID[1];
extern const asf_guid_t ASF_Simple_Index_Object_GUID[1];

ASF_DEMUX_API int32_t GUID_get(asf_demux_state_t *state, asf_guid_t *record, const char *name,
                               asf_object_handler_t handler);
ASF_DEMUX_API int32_t GUID_match(asf_guid_t a, asf_guid_t b);
/* The field step of a GUID into record, named name. */
static inline int asf_field_guid(asf_demux_state_t *state, asf_guid_t *record, const char *name)
{
    if (asf_consumed_in_call(state))
        state->bytes_left = ASF_GUID_SIZE;
    GUID_get(state, record, name, NULL);
    return state->bytes_left == 0;
}
/* GUID_match on records in place: whether the two hold the same 16 bytes. */
static inline int32_t asf_guid_equal(const asf_guid_t *a, const asf_guid_t *b)
{
    return memcmp(a->guid, b->guid, ASF_GUID_SIZE) == 0;
}
ASF_DEMUX_API int32_t GUID_do(asf_demux_state_t *state, const asf_guid_t *table, int32_t count);
ASF_DEMUX_API int32_t GUID_unimplemented(asf_demux_state_t *state, const asf_guid_t *record,
                                         uint64_t size);
/* Hands what the buffer holds of the body armed in bytes_left, of an object
 * with that GUID record whose whole body is body_size bytes, to
 * unknown_object_cb (one piece: the rest of the body or of the buffer), or
 * skips it when the slot is empty. */
void asf_pass_object_body(asf_demux_state_t *state, const asf_guid_t *record, uint64_t body_size);
/* The field step of such a body. */
static inline int asf_field_object_body(asf_demux_state_t *state, const asf_guid_t *record,
                                        uint64_t body_size)
{
    if (asf_consumed_in_call(state))
        state->bytes_left = body_size;
    asf_pass_object_body(state, record, body_size);
    return state->bytes_left == 0;
}

/* ---------------------------------------------------------------------------
 * Phase entry points and object handlers
 * ------------------------------------------------------------------------- */

ASF_DEMUX_API int32_t parse_ASF_Header_Object(asf_demux_state_t *state);
ASF_DEMUX_API int32_t parse_ASF_Data_Object(asf_demux_state_t *state);
ASF_DEMUX_API int32_t parse_ASF_Index(asf_demux_state_t *state);
/* The data phase of an asf_demux call: parse_ASF_Data_Object(), and when
 * the data phase ends in the call, the index phase from the rest of the
 * buffer (asf_index_phase_from_data()), so that the driver ends with a tail
 * call. */
int32_t asf_data_phase_then_index(asf_demux_state_t *state);

/* Header Object children */
int32_t parse_ASF_Header_Extension_Object(asf_demux_state_t *state, const asf_guid_t *record,
                                          uint64_t size);
int32_t parse_ASF_Padding_Object(asf_demux_state_t *state, const asf_guid_t *record, uint64_t size);
int32_t parse_ASF_File_Properties_Object(asf_demux_state_t *state, const asf_guid_t *record,
                                         uint64_t size);
int32_t parse_ASF_Stream_Bitrate_Properties_Object(asf_demux_state_t *state,
                                                   const asf_guid_t *record, uint64_t size);
int32_t parse_ASF_Bitrate_Mutual_Exclusion_Object(asf_demux_state_t *state,
                                                  const asf_guid_t *record, uint64_t size);
int32_t parse_ASF_Stream_Properties_Object(asf_demux_state_t *state, const asf_guid_t *record,
                                           uint64_t size);
int32_t parse_Audio_Media(asf_demux_state_t *state, const asf_guid_t *record, uint64_t size);
int32_t parse_Video_Media(asf_demux_state_t *state, const asf_guid_t *record, uint64_t size);
int32_t parse_Binary_Media(asf_demux_state_t *state, const asf_guid_t *record, uint64_t size);
int32_t parse_Unimplemented_Media(asf_demux_state_t *state, const asf_guid_t *record,
                                  uint64_t length);
int32_t parse_ASF_Extended_Stream_Properties_Object(asf_demux_state_t *state,
                                                    const asf_guid_t *record, uint64_t size);
int32_t parse_ASF_Content_Encryption_Object(asf_demux_state_t *state, const asf_guid_t *record,
                                            uint64_t size);
int32_t parse_ASF_Extended_Content_Encryption_Object(asf_demux_state_t *state,
                                                     const asf_guid_t *record, uint64_t size);
int32_t parse_ASF_Digital_Signature_Object(asf_demux_state_t *state, const asf_guid_t *record,
                                           uint64_t size);
int32_t parse_ASF_Language_List_Object(asf_demux_state_t *state, const asf_guid_t *record,
                                       uint64_t size);
int32_t parse_ASF_Header_Extension_Meta_Data_Object(asf_demux_state_t *state,
                                                    const asf_guid_t *record, uint64_t size);

/* Data Object */
int32_t parse_ASF_Data_Single_Payload(asf_demux_state_t *state);
int32_t parse_ASF_Data_Multiple_Payload(asf_demux_state_t *state);
int32_t parse_ASF_Replicated_Data(asf_demux_state_t *state);

/* Forgets what the fast paths kept of the packets read so far: the
 * packets after a change of streaming behaviour are laid out otherwise. */
void asf_forget_known_layouts(asf_demux_state_t *state);
/* Forgets the packet a kept layout began at a buffer's end
 * (known_cut_pending): the record is moved elsewhere, so the call that
 * would have resumed it reads from wherever the record stands. */
void asf_forget_cut_packet(asf_demux_state_t *state);

/* Where the data phase stands: the packet and, inside a payload, the
 * payload (asf_demux_get_position()). The record is in the data phase at a
 * packet or inside one. */
void asf_data_position(const asf_demux_state_t *state, asf_demux_position_t *position);

/* Objects after the Data Object */
/* Moves the record from the finished data phase into the index phase. */
void asf_index_phase_begin(asf_demux_state_t *state);
/* The index phase of a call whose data phase has just ended, from the rest
 * of its buffer (asf_index_phase_begin(), then parse_ASF_Index()). */
int32_t asf_index_phase_from_data(asf_demux_state_t *state);
int32_t parse_ASF_Simple_Index_Object(asf_demux_state_t *state, const asf_guid_t *record,
                                      uint64_t size);

#ifdef __cplusplus
}
#endif

#endif /* ASF_DEMUX_INTERNAL_H */
