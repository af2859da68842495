/*
 * The demuxer's state record and the numbers of its parse states. Included
 * by asf_demux_internal.h; nothing here is installed.
 */
#ifndef ASF_DEMUX_STATE_H
#define ASF_DEMUX_STATE_H

#include "asf_demux.h"

#include <stdint.h>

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

/* stream_status: a Stream Properties Object declared the stream; payload
 * extension systems are registered for it. A stream declared without
 * extensions is the one the fast paths read. */
enum { ASF_STREAM_DECLARED = 0x01, ASF_STREAM_EXTENDED = 0x02 };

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
    /* A payload's data, or a sub-payload's, passed over instead of handed
     * out (its stream undeclared, or it runs past its media object). */
    ASF_PS_PAYLOAD_SKIPPED = 811,
    ASF_PS_SUB_PAYLOAD_SKIPPED = 812, /* sub_parse_state */
    /* Looking for the next packet after an abandoned one, byte by byte
     * (asf_data_search.cpp). */
    ASF_PS_PACKET_SEARCH = 813,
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
 * two bytes): with fewer slots the rarer ones take the common one's place
 * in turn, and a packet of each kind after them goes field by field. */
enum { ASF_KNOWN_PAYLOADS_LAYOUTS = 3 };

/* The search for a packet after an abandoned one: the bytes a packet head
 * and its first payload's header up to the Media Object Size can take (at
 * most 41), and the heads it remembers. */
enum { ASF_SEARCH_WINDOW = 48, ASF_SEARCH_HEADS = 4 };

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

/* A failed check not yet reported: in the data phase until the packet is
 * abandoned, in the header phase until the walk knows whether the child
 * holding it can be passed over. */
typedef struct asf_pending_fault {
    int32_t check; /* asf_demux_check_t, 0 when none is pending */
    int32_t line;
    const char *condition;
    /* Kept by the header phase only; the data phase reports at the byte it
     * stands at and names its own unit. */
    const char *unit;
    uint64_t offset;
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
    /* The search for the next packet after an abandoned one
     * (ASF_PS_PACKET_SEARCH). The place being tried lies
     * search_window_length bytes before position_in_object: those bytes,
     * consumed in an earlier call, wait here until it is decided. The
     * places tried before whose packet heads held (the next packet's
     * start is confirmed one packet size after one of them), the furthest
     * byte that a place given up looked at, and the first place tried.
     * start_of_packet and item_index move on to each place where a packet
     * was due and none is found. */
    uint8_t search_window[ASF_SEARCH_WINDOW];
    uint8_t search_window_length;
    uint8_t search_heads_count;
    uint8_t search_heads_next;
    uint64_t search_heads[ASF_SEARCH_HEADS];
    uint64_t search_reach;
    uint64_t search_from; /* the first place tried */
    /* The first byte of the first packet the record read whose first byte
     * passed its check (valid when first_packet_byte_known): whether the
     * file's packets carry error correction data, which the search asks of
     * a head found away from where a packet is due. */
    uint8_t first_packet_byte;
    uint8_t first_packet_byte_known;
    uint8_t search_kind; /* EC_PRESENT or 0: the last due packet's first byte, before that known */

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
    /* Whether a check failing now lies inside a header child that the walk
     * can pass over (set by GUID_do around a child's handler): its fault is
     * then kept pending, for GUID_do to report once it knows the child's
     * declared end lies in the buffer. */
    uint8_t fault_skips_child;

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
    /* What the header told of each stream (ASF_STREAM_DECLARED,
     * ASF_STREAM_EXTENDED), for the checks of a payload's stream. */
    uint8_t stream_status[ASF_MAX_STREAMS];
    /* Whether the payload being read is passed over instead of handed out:
     * its stream is undeclared, or it runs past its media object. */
    uint8_t payload_skipped;

    asf_callbacks_t callbacks;
    asf_diagnostic_cb_t diagnostic_cb; /* null: faults go to standard error */
    /* A packet check that failed in the reference parser, reported by the
     * code that abandons the packet, which alone knows what follows
     * (asf_report_pending_fault()); or a check that failed inside a header
     * child the walk can pass over, reported by GUID_do
     * (asf_report_pending_header_fault()). Check 0 when there is none. */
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
    /* Whether the packet the record just left was abandoned: its fields are
     * whatever the fault left there, so no layout is learnt from it. */
    uint8_t packet_abandoned;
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

#ifdef __cplusplus
}
#endif

#endif /* ASF_DEMUX_STATE_H */
