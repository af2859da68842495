#!/usr/bin/env python3
"""Damage campaign: damages ASF files in known ways and measures what
`asfdemux objects` recovers from each damaged copy, beside what ffmpeg
recovers from the same copy.

    scripts/damage-campaign.py [--make-sources DIR] [--corpus DIR] [FILE ...]
        [--seed N] [--cases N] [--kinds K,K] [--buffer-sizes 7,512,whole]
        [--tool build/bin/asfdemux] [--time-budget S] [--json OUT]
        [--fail-on crash,hang,buffer-size]

Every source file is first read here (its header objects, its packets with
their heads, payload headers, payload data and padding), so that each kind of
damage lands where it says and every byte of a damaged copy can be traced
back to what it was in the clean file. A source must be read by the tool
without a message, and give here the objects the tool gives. Each damaged
copy is then read by `asfdemux objects --jsonl` at every buffer size (a run
that outlives --timeout is a hang), once by `asfdemux payloads --jsonl`, and
by ffprobe, whose packets come with a CRC-32 of their bytes. Objects are
compared with the clean file's by stream, presentation time, size and CRC-32.

A campaign is repeatable: each case draws from a generator seeded with the
seed, the source's name, the kind and the case number, whatever the number
of jobs; a time budget only leaves out the last cases.

The table, per kind of damage:
  cases                    damaged copies
  crashes, hangs           copies on which a run died of a signal, a
                           sanitizer's report or an unknown exit status, or hung
  buffer-size dep.         copies whose exit status or output differs between
                           buffer sizes
  exit != 0                copies the tool did not read without a fault
  intact ours / ffmpeg     clean objects found with the same stream, time,
                           size and bytes (ffprobe's streams and time origin
                           are matched by content)
  objects clean            objects of the clean files, over the copies
  complete not in file     objects the tool marks complete (not at a cut)
                           that the clean file does not hold; of them on
                           stream 0 or a stream the header does not declare,
                           and of them an object whose data alone the damage
                           changed (which no check of the format can see)
  silent/structural        copies read with exit 0 and no diagnostic, of
                           those whose damage hit a packet head, a payload
                           header, a whole packet, the packet grid (bytes
                           deleted, inserted or shifted, a cut inside the
                           packets), a header object's size or the maximum
                           packet size
  bytes from outside       bytes handed out as media that were no payload's
  payloads                 data in the clean file (packet heads, payload
                           headers, padding), for the payloads not equal to a
                           clean one, found in the copy by their size and CRC

Exit status: 0 done (and none of the --fail-on findings), 1 a --fail-on
finding, 2 usage error or a source file that cannot be read.
"""

import argparse
import bisect
import collections
import concurrent.futures
import hashlib
import json
import os
import random
import re
import shutil
import struct
import subprocess
import sys
import tempfile
import time
import zlib

# ---------------------------------------------------------------------------
# The file format, as far as the campaign needs it.


def guid(text):
    """The 16 bytes of a GUID in file order, from its text form."""
    a, b, c, d, e = text.split("-")
    return struct.pack("<IHH", int(a, 16), int(b, 16), int(c, 16)) + bytes.fromhex(d + e)


HEADER_GUID = guid("75B22630-668E-11CF-A6D9-00AA0062CE6C")
DATA_GUID = guid("75B22636-668E-11CF-A6D9-00AA0062CE6C")
FILE_PROPERTIES_GUID = guid("8CABDCA1-A947-11CF-8EE4-00C00C205365")
STREAM_PROPERTIES_GUID = guid("B7DC0791-A9B7-11CF-8EE6-00C00C205365")
HEADER_EXTENSION_GUID = guid("5FBF03B5-A92E-11CF-8EE3-00C00C205365")
EXTENDED_STREAM_PROPERTIES_GUID = guid("14E6A5CB-C672-4332-8399-A96952065B5A")
PADDING_GUID = guid("1806D474-CADF-4509-A4BA-9AABCB96AAE8")
SIMPLE_INDEX_GUID = guid("33000890-E5B1-11CF-89F4-00A0C90349CB")

OBJECT_HEAD = 24  # GUID and Object Size
HEADER_OBJECT_HEAD = 30  # plus Number of Header Objects and two reserved bytes
HEADER_EXTENSION_HEAD = 46  # plus Reserved Field 1 and 2 and Header Extension Data Size
DATA_OBJECT_HEAD = 50
FILE_PROPERTIES_PREROLL = 80  # from the object's first byte
FILE_PROPERTIES_FLAGS = 88
FILE_PROPERTIES_MIN_PACKET = 92
FILE_PROPERTIES_MAX_PACKET = 96
STREAM_PROPERTIES_FLAGS = 72
EXTENDED_STREAM_NUMBER = 72
EXTENDED_STREAM_FIXED = 88  # up to Payload Extension System Count, included
BROADCAST_FLAG = 1
STREAM_NUMBER_MASK = 0x7F


class FormatError(Exception):
    """The file is not one the campaign can take as a clean source."""


def width(length_type):
    return (0, 1, 2, 4)[length_type & 3]


def read_var(buf, at, length_type, end, fields=None, name=None):
    """A field of 0, 1, 2 or 4 bytes; its range goes to fields, by name."""
    n = width(length_type)
    if at + n > end:
        raise FormatError("a field runs past its packet at offset %d" % at)
    if fields is not None and n:
        fields.append((at, at + n, name))
    return int.from_bytes(buf[at : at + n], "little"), at + n


class Child:
    """A header object: where it is, and inside which container."""

    def __init__(self, guid_bytes, start, size, parent):
        self.guid = guid_bytes
        self.start = start
        self.size = size
        self.parent = parent  # "header" or "extension"

    def fields(self):
        """The byte range of the object's own fields: its body, or for the
        Header Extension its fixed part (its children are objects of their own)."""
        if self.guid == HEADER_EXTENSION_GUID:
            return self.start + OBJECT_HEAD, self.start + HEADER_EXTENSION_HEAD
        return self.start + OBJECT_HEAD, self.start + self.size


class Payload:
    """One delivered payload (a sub-payload of a compressed payload counts as one)."""

    __slots__ = ("packet", "stream", "media_object", "offset", "pts", "header", "data", "stream_byte", "fields")

    def __init__(self, packet, stream, media_object, offset, pts, header, data, stream_byte, fields):
        self.packet = packet
        self.stream = stream
        self.media_object = media_object
        self.offset = offset
        self.pts = pts
        self.header = header  # (start, end) of the payload header, or of a sub-payload's length byte
        self.data = data  # (start, end)
        self.stream_byte = stream_byte
        self.fields = fields  # [(start, end, field name)] of its header


class Packet:
    __slots__ = ("index", "start", "end", "head_end", "payloads", "multiple", "fields")

    def __init__(self, index, start, end):
        self.index = index
        self.start = start
        self.end = end
        self.head_end = start
        self.payloads = []
        self.multiple = False
        self.fields = []  # [(start, end, field name)] of its head


class AsfMap:
    """The layout of a well-formed file: header children, packets, payloads, index."""

    def __init__(self, buf):
        self.buf = buf
        self.size = len(buf)
        if self.size < HEADER_OBJECT_HEAD or buf[:16] != HEADER_GUID:
            raise FormatError("no Header Object at offset 0")
        self.header_size = struct.unpack_from("<Q", buf, 16)[0]
        if self.header_size > self.size:
            raise FormatError("the Header Object runs past the end of the file")
        self.children = []
        self.streams = set()  # stream numbers the header declares
        self.file_properties = None
        self._walk(HEADER_OBJECT_HEAD, self.header_size, "header")
        if self.file_properties is None:
            raise FormatError("no File Properties Object")
        fp = self.file_properties.start
        self.preroll = struct.unpack_from("<Q", buf, fp + FILE_PROPERTIES_PREROLL)[0]
        flags, self.min_packet, self.max_packet = struct.unpack_from("<III", buf, fp + FILE_PROPERTIES_FLAGS)
        self.broadcast = bool(flags & BROADCAST_FLAG)
        if self.min_packet != self.max_packet or self.max_packet == 0:
            raise FormatError("the packet size is not fixed")
        self.packet_size = self.max_packet
        self.data_start = self.header_size
        if buf[self.data_start : self.data_start + 16] != DATA_GUID:
            raise FormatError("no Data Object after the Header Object")
        data_size = struct.unpack_from("<Q", buf, self.data_start + 16)[0]
        total = struct.unpack_from("<Q", buf, self.data_start + 40)[0]
        self.first_packet = self.data_start + DATA_OBJECT_HEAD
        if data_size == 0 or self.broadcast:
            # No size to go by: the packets run on to the file's end or to
            # the first object after them.
            count = (self.size - self.first_packet) // self.packet_size
        else:
            count = (data_size - DATA_OBJECT_HEAD) // self.packet_size
            if total and not self.broadcast:
                count = min(count, total)
        self.packets = []
        for i in range(count):
            start = self.first_packet + i * self.packet_size
            if start + self.packet_size > self.size or buf[start : start + 16] == SIMPLE_INDEX_GUID:
                break
            self.packets.append(self._packet(i, start))
        self.data_end = self.first_packet + len(self.packets) * self.packet_size
        self.tail_objects = []  # (guid, start, size) after the Data Object
        at = self.data_end
        while at + OBJECT_HEAD <= self.size:
            size = struct.unpack_from("<Q", buf, at + 16)[0]
            if size < OBJECT_HEAD or at + size > self.size:
                break
            self.tail_objects.append((buf[at : at + 16], at, size))
            at += size
        self.payloads = [p for k in self.packets for p in k.payloads]
        self.regions = self._regions()

    def _walk(self, at, end, parent):
        buf = self.buf
        while at + OBJECT_HEAD <= end:
            g = buf[at : at + 16]
            size = struct.unpack_from("<Q", buf, at + 16)[0]
            if size < OBJECT_HEAD or at + size > end:
                raise FormatError("a header object's size runs past its container at offset %d" % at)
            child = Child(g, at, size, parent)
            self.children.append(child)
            if g == FILE_PROPERTIES_GUID and parent == "header":
                self.file_properties = child
            elif g == STREAM_PROPERTIES_GUID:
                self.streams.add(struct.unpack_from("<H", buf, at + STREAM_PROPERTIES_FLAGS)[0] & STREAM_NUMBER_MASK)
            elif g == EXTENDED_STREAM_PROPERTIES_GUID and size >= EXTENDED_STREAM_FIXED:
                self.streams.add(struct.unpack_from("<H", buf, at + EXTENDED_STREAM_NUMBER)[0] & STREAM_NUMBER_MASK)
            elif g == HEADER_EXTENSION_GUID and parent == "header":
                self._walk(at + HEADER_EXTENSION_HEAD, at + size, "extension")
            at += size

    def _packet(self, index, start):
        """A packet as the published format lays it out: a first byte with
        bit 7 set is the Error Correction Flags, otherwise it is already the
        Length Type Flags."""
        buf, end = self.buf, start + self.packet_size
        k = Packet(index, start, end)
        f = k.fields
        at = start
        if buf[at] & 0x80:
            f.append((at, at + 1, "error_correction_flags"))
            if buf[at] & 0x0F:
                f.append((at + 1, at + 1 + (buf[at] & 0x0F), "error_correction_data"))
            at += 1 + (buf[at] & 0x0F)
        length_type = buf[at]
        properties = buf[at + 1]
        f += [(at, at + 1, "length_type_flags"), (at + 1, at + 2, "property_flags")]
        at += 2
        packet_length, at = read_var(buf, at, length_type >> 5, end, f, "packet_length")
        _sequence, at = read_var(buf, at, length_type >> 1, end, f, "sequence")
        padding, at = read_var(buf, at, length_type >> 3, end, f, "padding_length")
        f += [(at, at + 4, "send_time"), (at + 4, at + 6, "duration")]
        at += 6
        k.multiple = bool(length_type & 1)
        count, payload_length_type = 1, 0
        if k.multiple:
            count, payload_length_type = buf[at] & 0x3F, buf[at] >> 6
            f.append((at, at + 1, "payload_flags"))
            at += 1
        k.head_end = at
        if packet_length == 0:
            packet_length = self.packet_size
        for _ in range(count):
            at = self._payload(k, at, properties, payload_length_type, start + packet_length - padding)
        if at > end:
            raise FormatError("the payloads of packet %d run past its end" % index)
        return k

    def _payload(self, k, at, properties, payload_length_type, single_end):
        buf, end = self.buf, k.end
        head = at
        stream_byte = at
        stream = buf[at] & STREAM_NUMBER_MASK
        f = [(at, at + 1, "stream_number")]
        at += 1
        media_object, at = read_var(buf, at, properties >> 4, end, f, "media_object_number")
        offset, at = read_var(buf, at, properties >> 2, end, f, "offset_into_media_object")
        replicated, at = read_var(buf, at, properties, end, f, "replicated_data_length")
        pts, delta = 0, 0
        if replicated == 1:
            f[-2] = f[-2][:2] + ("presentation_time",)
            pts, offset = offset, 0
            delta = buf[at]
            f.append((at, at + 1, "presentation_time_delta"))
            at += 1
        elif replicated >= 8:
            pts = struct.unpack_from("<I", buf, at + 4)[0]
            f += [(at, at + 4, "media_object_size"), (at + 4, at + 8, "presentation_time")]
            if replicated > 8:
                f.append((at + 8, at + replicated, "payload_extensions"))
            at += replicated
        else:
            if replicated:
                f.append((at, at + replicated, "replicated_data"))
            at += replicated
        if k.multiple:
            length, at = read_var(buf, at, payload_length_type, end, f, "payload_length")
        else:
            length = single_end - at
        if length < 0 or at + length > end:
            raise FormatError("a payload of packet %d runs past its end" % k.index)
        if replicated != 1:
            k.payloads.append(Payload(k.index, stream, media_object, offset, pts, (head, at), (at, at + length),
                                      stream_byte, f))
            return at + length
        # Compressed: one length byte before each sub-payload.
        sub, stop = at, at + length
        first = True
        while sub < stop:
            n = buf[sub]
            if sub + 1 + n > stop:
                raise FormatError("a sub-payload of packet %d runs past its payload" % k.index)
            if n:
                length_byte = [(sub, sub + 1, "sub_payload_length")]
                k.payloads.append(Payload(k.index, stream, media_object, 0, pts, (head if first else sub, sub + 1),
                                          (sub + 1, sub + 1 + n), stream_byte, (f if first else []) + length_byte))
            first = False
            media_object = (media_object + 1) & 0xFFFFFFFF
            pts = (pts + delta) & 0xFFFFFFFF
            sub += 1 + n
        return stop

    def _regions(self):
        """Every classified byte range of the data: (start, end, what)."""
        out = []
        for k in self.packets:
            out.append((k.start, k.head_end, "packet_head"))
            last = k.head_end
            for p in k.payloads:
                if p.header[0] > last:
                    # A sub-payload's length byte, or bytes between payloads.
                    out.append((last, p.header[0], "payload_header"))
                out.append((p.header[0], p.header[1], "payload_header"))
                out.append((p.data[0], p.data[1], "payload_data"))
                last = p.data[1]
            if last < k.end:
                out.append((last, k.end, "padding"))
        return out

    def objects(self):
        """The media objects the payloads make up, keyed like the tool's
        (stream, pts, size, crc32), each with the byte ranges of its data.
        An object ends when its stream moves to another media object number,
        or where a payload of it starts over at offset 0."""
        done, open_ = [], {}

        def close(stream):
            o = open_.pop(stream)
            data = bytearray(o["size"])
            for (a, b), off in zip(o["ranges"], o["offsets"]):
                data[off : off + (b - a)] = self.buf[a:b]
            done.append(((stream, o["pts"], len(data), "%08x" % zlib.crc32(bytes(data))), o["ranges"]))

        for p in self.payloads:
            o = open_.get(p.stream)
            if o is not None and (o["media_object"] != p.media_object or p.offset == 0 and o["sub"]):
                close(p.stream)
                o = None
            if o is None:
                o = open_[p.stream] = {"media_object": p.media_object, "pts": p.pts, "size": 0, "ranges": [],
                                       "offsets": [], "sub": False}
            o["sub"] = p.header[1] - p.header[0] == 1 and p.offset == 0 and p.data[0] == p.header[1]
            o["ranges"].append(p.data)
            o["offsets"].append(p.offset)
            o["size"] = max(o["size"], p.offset + p.data[1] - p.data[0])
        for stream in sorted(open_, key=lambda s: min(r[0] for r in open_[s]["ranges"])):
            close(stream)
        return done


# ---------------------------------------------------------------------------
# Damage. A damaged copy is described by the segments it is made of, each
# either ("src", start, end), bytes of the clean file (possibly changed in
# place, listed in `changed`), or ("new", length), bytes that the clean file
# does not have. That tells, for every byte of the copy, what it was.


class Damage:
    def __init__(self, kind, data, segments, changed, structural, note):
        self.kind = kind
        self.data = bytes(data)
        self.segments = segments
        self.changed = changed  # clean-file ranges changed in place
        self.structural = structural  # a packet head, a payload header, a whole packet or the grid
        self.note = note
        self.field = None  # the packet or payload field hit, for one changed byte

    def clean_offsets(self, start, end):
        """For the copy's bytes [start, end): (clean offset or None, run length) runs."""
        at = 0
        for seg in self.segments:
            n = seg[2] - seg[1] if seg[0] == "src" else seg[1]
            lo, hi = max(start, at), min(end, at + n)
            if lo < hi:
                yield (seg[1] + lo - at if seg[0] == "src" else None), hi - lo
            at += n
            if at >= end:
                break


def in_place(kind, src, changes, structural, note):
    """A copy with bytes changed in place: changes is [(offset, bytes)]."""
    data = bytearray(src.buf)
    changed = []
    for at, new in changes:
        data[at : at + len(new)] = new
        changed.append((at, at + len(new)))
    return Damage(kind, data, [("src", 0, src.size)], changed, structural, note)


def other_byte(rng, value):
    return value ^ rng.randrange(1, 256)


def touched(src, ranges, whats):
    """Whether the clean-file ranges overlap any region of those kinds."""
    for a, b in ranges:
        for s, e, what in src.regions:
            if what in whats and s < b and a < e:
                return True
    return False


def changed_ranges(src, data, lo, hi):
    """The ranges of [lo, hi) where data differs from the clean file."""
    out, start = [], None
    for i in range(lo, hi):
        diff = data[i] != src.buf[i]
        if diff and start is None:
            start = i
        elif not diff and start is not None:
            out.append((start, i))
            start = None
    if start is not None:
        out.append((start, hi))
    return out


STRUCTURE = ("packet_head", "payload_header")


def field_at(fields, at):
    return next((name for a, b, name in fields if a <= at < b), "unknown")


def dmg_packet_head_byte(rng, src):
    """One byte of a packet head (error correction, flags, lengths, times, payload flags) changed."""
    k = rng.choice(src.packets)
    at = rng.randrange(k.start, k.head_end)
    d = in_place("packet_head_byte", src, [(at, bytes([other_byte(rng, src.buf[at])]))], True,
                 "byte %d of packet %d's head" % (at - k.start, k.index))
    d.field = field_at(k.fields, at)
    return d


def dmg_payload_header_byte(rng, src):
    """One byte of a payload header (or a sub-payload's length byte) changed."""
    p = rng.choice(src.payloads)
    at = rng.randrange(*p.header)
    d = in_place("payload_header_byte", src, [(at, bytes([other_byte(rng, src.buf[at])]))], True,
                 "byte %d of a payload header of packet %d" % (at - p.header[0], p.packet))
    d.field = field_at(p.fields, at)
    return d


def dmg_payload_data_byte(rng, src):
    """One byte of a payload's data changed."""
    p = rng.choice([p for p in src.payloads if p.data[1] > p.data[0]])
    at = rng.randrange(*p.data)
    return in_place("payload_data_byte", src, [(at, bytes([other_byte(rng, src.buf[at])]))], False,
                    "byte %d of a payload's data in packet %d" % (at - p.data[0], p.packet))


def dmg_zero_run(rng, src):
    """A run of 2 to 1024 bytes of the packets zeroed."""
    for _ in range(100):
        n = min(int(2 ** rng.uniform(1, 10)), src.data_end - src.first_packet - 1)  # 2 to 1024 bytes
        at = rng.randrange(src.first_packet, src.data_end - n)
        if any(src.buf[at : at + n]):
            break
    data = bytearray(src.buf)
    data[at : at + n] = bytes(n)
    changed = changed_ranges(src, data, at, at + n)
    return Damage("zero_run", data, [("src", 0, src.size)], changed, touched(src, changed, STRUCTURE),
                  "%d bytes zeroed at offset %d" % (n, at))


def edited(kind, src, at, deleted, inserted, note):
    segments = [("src", 0, at)]
    if inserted:
        segments.append(("new", len(inserted)))
    segments.append(("src", at + deleted, src.size))
    data = src.buf[:at] + inserted + src.buf[at + deleted :]
    return Damage(kind, data, segments, [], True, note)


def dmg_delete(rng, src):
    """1 to 200 bytes of the packets deleted."""
    n = rng.randint(1, 200)
    at = rng.randrange(src.first_packet, src.data_end - n)
    return edited("delete", src, at, n, b"", "%d bytes deleted at offset %d" % (n, at))


def dmg_insert(rng, src):
    """1 to 200 random bytes inserted among the packets."""
    n = rng.randint(1, 200)
    at = rng.randrange(src.first_packet, src.data_end)
    return edited("insert", src, at, 0, bytes(rng.randrange(256) for _ in range(n)),
                  "%d random bytes inserted at offset %d" % (n, at))


def dmg_shift(rng, src):
    """The bytes of 1 to 4 packets slip by 1 to 4 bytes, the grid whole again after them.

    k bytes are deleted at one place and k zero bytes inserted further on (or
    the other way round)."""
    k = rng.randint(1, 4)
    span = rng.randint(1, 4) * src.packet_size
    a = rng.randrange(src.first_packet, max(src.first_packet + 1, src.data_end - span - k))
    b = min(a + span, src.data_end - k)
    buf = src.buf
    if rng.random() < 0.5:  # backwards: delete at a, insert at b
        data = buf[:a] + buf[a + k : b + k] + bytes(k) + buf[b + k :]
        segments = [("src", 0, a), ("src", a + k, b + k), ("new", k), ("src", b + k, src.size)]
        note = "bytes %d to %d moved %d back" % (a + k, b + k, k)
    else:  # forwards: insert at a, delete at b
        data = buf[:a] + bytes(k) + buf[a:b] + buf[b + k :]
        segments = [("src", 0, a), ("new", k), ("src", a, b), ("src", b + k, src.size)]
        note = "bytes %d to %d moved %d on" % (a, b, k)
    return Damage("shift", data, segments, [], True, note)


def dmg_cut(rng, src):
    """The file cut anywhere after the Header Object."""
    at = rng.randrange(src.header_size, src.size)
    # A broadcast file does not say how many packets it has: one cut between
    # two of them leaves a file that is whole as far as anything can tell.
    on_grid = src.broadcast and at >= src.first_packet and (at - src.first_packet) % src.packet_size == 0
    return Damage("cut", src.buf[:at], [("src", 0, at)], [], at < src.data_end and not on_grid,
                  "cut at offset %d" % at)


def dmg_packet_random(rng, src):
    """One packet replaced by random bytes."""
    k = rng.choice(src.packets)
    return in_place("packet_random", src, [(k.start, bytes(rng.randrange(256) for _ in range(src.packet_size)))],
                    True, "packet %d replaced by random bytes" % k.index)


def dmg_packet_zero(rng, src):
    """One packet replaced by zero bytes."""
    k = rng.choice(src.packets)
    return in_place("packet_zero", src, [(k.start, bytes(src.packet_size))], True,
                    "packet %d replaced by zero bytes" % k.index)


def dmg_header_field(rng, src):
    """One byte of a header object's fields changed (not of a GUID, an Object Size or a Padding Object)."""
    c = rng.choice([c for c in src.children if c.guid != PADDING_GUID and c.fields()[1] > c.fields()[0]])
    at = rng.randrange(*c.fields())
    return in_place("header_field", src, [(at, bytes([other_byte(rng, src.buf[at])]))], False,
                    "byte %d of the header object at offset %d" % (at - c.start, c.start))


def dmg_index_byte(rng, src):
    """One byte of an object after the Data Object (the index) changed."""
    _g, start, size = rng.choice(src.tail_objects)
    at = rng.randrange(start, start + size)
    return in_place("index_byte", src, [(at, bytes([other_byte(rng, src.buf[at])]))], False,
                    "byte %d of the object after the data at offset %d" % (at - start, start))


def dmg_header_child_length(rng, src):
    """A header object's Object Size changed by 1 to 127 bytes, or made to swallow the next object."""
    i = rng.randrange(len(src.children))
    c = src.children[i]
    siblings = [s for s in src.children[i + 1 :] if s.parent == c.parent]
    if siblings and rng.random() < 0.3:
        size, how = c.size + siblings[0].size, "swallows the next object"
    else:
        delta = rng.choice([-1, 1]) * int(2 ** rng.uniform(0, 7))
        size, how = max(0, c.size + delta), "changed by %d" % delta
    return in_place("header_child_length", src, [(c.start + 16, struct.pack("<Q", size))], True,
                    "the size of the header object at offset %d %s" % (c.start, how))


def dmg_stream_number(rng, src):
    """A payload's Stream Number made one that the header does not declare."""
    p = rng.choice(src.payloads)
    undeclared = [n for n in range(STREAM_NUMBER_MASK + 1) if n not in src.streams]
    new = (src.buf[p.stream_byte] & 0x80) | rng.choice(undeclared)
    return in_place("stream_number", src, [(p.stream_byte, bytes([new]))], True,
                    "stream %d of a payload of packet %d made %d" % (p.stream, p.packet, new & STREAM_NUMBER_MASK))


def dmg_max_packet_size(rng, src):
    """File Properties' Maximum Data Packet Size changed by 1 to 200."""
    delta = rng.choice([-1, 1]) * rng.randint(1, 200)
    size = max(1, src.max_packet + delta)
    at = src.file_properties.start + FILE_PROPERTIES_MAX_PACKET
    return in_place("max_packet_size", src, [(at, struct.pack("<I", size))], True,
                    "File Properties' maximum packet size %d made %d" % (src.max_packet, size))


KINDS = collections.OrderedDict([
    ("packet_head_byte", dmg_packet_head_byte),
    ("payload_header_byte", dmg_payload_header_byte),
    ("payload_data_byte", dmg_payload_data_byte),
    ("zero_run", dmg_zero_run),
    ("delete", dmg_delete),
    ("insert", dmg_insert),
    ("shift", dmg_shift),
    ("cut", dmg_cut),
    ("packet_random", dmg_packet_random),
    ("packet_zero", dmg_packet_zero),
    ("header_field", dmg_header_field),
    ("index_byte", dmg_index_byte),
    ("header_child_length", dmg_header_child_length),
    ("stream_number", dmg_stream_number),
    ("max_packet_size", dmg_max_packet_size),
])


def applies(kind, src):
    if kind == "index_byte":
        return bool(src.tail_objects)
    if kind == "shift":
        return len(src.packets) >= 2
    return bool(src.packets) and bool(src.payloads)


def case_rng(seed, source_name, kind, number):
    return random.Random("%s/%s/%s/%d" % (seed, source_name, kind, number))


def make_damage(seed, source_name, src, kind, number):
    d = KINDS[kind](case_rng(seed, source_name, kind, number), src)
    if d.data == src.buf:
        raise AssertionError("%s on %s changed nothing" % (kind, source_name))
    return d


# ---------------------------------------------------------------------------
# Running the tool and ffprobe.

SANITIZER_REPORT = re.compile(r"ERROR: (AddressSanitizer|LeakSanitizer|MemorySanitizer)|runtime error:")
TOOL_EXIT_CODES = (0, 1, 2, 3)


def run(cmd, timeout):
    """(exit status or None on a timeout, stdout bytes, stderr text, seconds)."""
    t0 = time.monotonic()
    try:
        r = subprocess.run(cmd, stdin=subprocess.DEVNULL, stdout=subprocess.PIPE, stderr=subprocess.PIPE,
                           timeout=timeout)
        return r.returncode, r.stdout, r.stderr.decode("utf-8", "replace"), time.monotonic() - t0
    except subprocess.TimeoutExpired as e:
        return None, e.stdout or b"", (e.stderr or b"").decode("utf-8", "replace"), time.monotonic() - t0


def crashed(rc, err):
    return rc is not None and (rc not in TOOL_EXIT_CODES or SANITIZER_REPORT.search(err) is not None)


def json_lines(out):
    rows = []
    for line in out.decode("utf-8", "replace").splitlines():
        line = line.strip()
        if line.startswith("{"):
            try:
                rows.append(json.loads(line))
            except ValueError:
                pass
    return rows


def is_object(row):
    return "crc32" in row and "stream" in row and "size" in row


DIAGNOSTIC_LINE = re.compile(r"^\[(\w+):\d+\]ASSERT\((.*)\) fails !$")
DIAGNOSTIC_KEYS = ("check", "diagnostic", "condition")


def diagnostic_rows(rows):
    """JSON records of a diagnostic (a tool that reports the library's
    diagnostics in its JSON), not of a media object."""
    return [r for r in rows if not is_object(r) and any(k in r for k in DIAGNOSTIC_KEYS)]


def diagnostic_count(err, rows):
    """Diagnostics: every line on standard error, and every diagnostic record
    of the JSON."""
    return len([l for l in err.splitlines() if l.strip()]) + len(diagnostic_rows(rows))


def checks_failed(err, rows):
    """The failed checks, by the library's condition text (or the check the
    JSON names), with how often each failed."""
    out = collections.Counter()
    for line in err.splitlines():
        m = DIAGNOSTIC_LINE.match(line.strip())
        if m:
            out["%s: %s" % m.groups()] += 1
    for r in diagnostic_rows(rows):
        out[str(r.get("check", r.get("condition", r.get("diagnostic"))))] += 1
    return dict(out)


def object_key(o):
    # The tool's records give the stored milliseconds beside the time in
    # seconds.
    pts = o["pts_stored_ms"] if "pts_stored_ms" in o else o["pts"]
    return (int(o["stream"]), int(pts), int(o["size"]), str(o["crc32"]).lower())


def tool_objects(tool, path, buffer_size, timeout):
    rc, out, err, secs = run([tool, "objects", "--jsonl", "--buffer-size", str(buffer_size), path], timeout)
    return {"rc": rc, "out": out, "err": err, "secs": secs}


def tool_payloads(tool, path, timeout):
    rc, out, err, _ = run([tool, "payloads", "--jsonl", path], timeout)
    if rc is None or crashed(rc, err):
        return None
    return [r for r in json_lines(out) if is_object(r)]


def ffprobe_packets(ffprobe, path, timeout):
    """ffprobe's packets as (ffmpeg's stream index, pts, size, crc32), or None
    when ffprobe hung or crashed; [] when it rejected the file."""
    cmd = [ffprobe, "-v", "quiet", "-show_data_hash", "CRC32", "-show_entries",
           "packet=stream_index,pts,size,data_hash", "-of", "json", path]
    rc, out, err, _ = run(cmd, timeout)
    if rc is None:
        return None
    try:
        doc = json.loads(out.decode("utf-8", "replace") or "{}")
    except ValueError:
        return []
    packets = []
    for p in doc.get("packets", []):
        h = str(p.get("data_hash", ""))
        if not h.startswith("CRC32:"):
            continue
        pts = p.get("pts")
        packets.append((p.get("stream_index"), None if pts is None else int(pts), int(p["size"]), h[6:].lower()))
    return packets


def matched(reference, found):
    """How many of the reference keys are found (as multisets)."""
    return sum((collections.Counter(reference) & collections.Counter(found)).values())


def ffmpeg_intact(clean_keys, packets):
    """Clean objects among ffprobe's packets. ffprobe numbers its streams from
    0 and its times start at the file's preroll: each of its streams is taken
    as the ASF stream whose objects most of its packets match by size and
    bytes, and the time offset as the one most of those matches agree on."""
    by_bytes = collections.defaultdict(list)
    for s, pts, size, crc in clean_keys:
        by_bytes[(size, crc)].append((s, pts))
    votes = collections.defaultdict(collections.Counter)
    for index, _pts, size, crc in packets:
        for s, _ in by_bytes.get((size, crc), ())[:4]:
            votes[index][s] += 1
    stream_of = {index: v.most_common(1)[0][0] for index, v in votes.items()}
    deltas = collections.Counter()
    for index, pts, size, crc in packets:
        if pts is not None and index in stream_of:
            for s, clean_pts in by_bytes.get((size, crc), ())[:4]:
                if s == stream_of[index]:
                    deltas[clean_pts - pts] += 1
    if not deltas:
        return 0
    delta = deltas.most_common(1)[0][0]
    return matched(clean_keys, [(stream_of[i], pts + delta, size, crc) for i, pts, size, crc in packets
                                if pts is not None and i in stream_of])


# ---------------------------------------------------------------------------
# One case.


def locate(data, row, first_packet, packet_size):
    """The offset in data of a payload the tool delivered, found by its size
    and CRC-32 in the packet cell it came from (or None)."""
    size, crc = int(row["size"]), int(str(row["crc32"]), 16)
    for key in ("file_offset", "data_offset"):
        # A tool that tells where the payload's data is: taken where it holds.
        at = row.get(key)
        if isinstance(at, int) and zlib.crc32(data[at : at + size]) == crc:
            return at
    packet = int(row.get("packet", -1))
    if packet < 0 or size == 0:
        return None
    cell = first_packet + packet * packet_size
    for at in range(max(0, cell), min(len(data) - size, cell + packet_size) + 1):
        if zlib.crc32(data[at : at + size]) == crc:
            return at
    return None


def outside_bytes(damage, src, payload_rows, clean_payload_keys, first_packet, packet_size):
    """(bytes the tool handed out as media that were not payload data in the
    clean file, bytes it handed out that the damage inserted, payloads it
    delivered that could not be found in the copy). A payload equal to one of
    the clean file's is taken as that one."""
    data_ranges = sorted(p.data for p in src.payloads)
    starts = [a for a, _ in data_ranges]

    def payload_data_within(lo, hi):
        n, i = 0, max(0, bisect.bisect_right(starts, lo) - 1)
        while i < len(data_ranges) and data_ranges[i][0] < hi:
            n += max(0, min(hi, data_ranges[i][1]) - max(lo, data_ranges[i][0]))
            i += 1
        return n

    clean = collections.Counter(clean_payload_keys)
    outside = inserted = unlocated = 0
    for row in payload_rows:
        key = payload_key(row)
        if clean[key] > 0:
            clean[key] -= 1
            continue
        at = locate(damage.data, row, first_packet, packet_size)
        if at is None:
            unlocated += 1
            continue
        for off, n in damage.clean_offsets(at, at + int(row["size"])):
            if off is None:
                inserted += n
            else:
                outside += n - payload_data_within(off, off + n)
    return outside, inserted, unlocated


def payload_key(row):
    return (int(row["stream"]), int(row["media_object"]), int(row["offset"]), int(row["size"]), str(row["crc32"]))


class Source:
    """A clean file, read once: its map, its objects and its payloads."""

    def __init__(self, path, name, tool, ffprobe, timeout):
        self.path = path
        self.name = name
        with open(path, "rb") as f:
            self.map = AsfMap(f.read())
        r = tool_objects(tool, path, len(self.map.buf), timeout)
        if r["rc"] != 0 or r["err"].strip():
            raise FormatError("the tool does not read the clean file without a message: exit %s, %s"
                              % (r["rc"], r["err"].strip()[:200]))
        self.objects = [object_key(o) for o in json_lines(r["out"]) if is_object(o) and o.get("complete")]
        self.object_ranges = self.map.objects()
        mine = [k for k, _ in self.object_ranges]
        if collections.Counter(mine) != collections.Counter(self.objects):
            raise FormatError("the objects read here (%d) differ from the tool's (%d)" % (len(mine), len(self.objects)))
        rows = tool_payloads(tool, path, timeout) or []
        self.payload_keys = [payload_key(r) for r in rows]
        self.ffmpeg_clean = None
        if ffprobe:
            packets = ffprobe_packets(ffprobe, path, timeout)
            self.ffmpeg_clean = ffmpeg_intact(self.objects, packets or [])

    def summary(self):
        m = self.map
        return {"name": self.name, "size": m.size, "packets": len(m.packets), "packet_size": m.packet_size,
                "multiple_payload_packets": sum(1 for k in m.packets if k.multiple),
                "payloads": len(m.payloads), "streams": sorted(m.streams), "objects": len(self.objects),
                "ffmpeg_intact_clean": self.ffmpeg_clean, "index": bool(m.tail_objects)}


def hit_objects(src, damage):
    """Clean objects (stream, pts, size) whose data the damage changed in place."""
    out = set()
    if not damage.changed:
        return out
    for key, ranges in src.object_ranges:
        for a, b in ranges:
            if any(a < e and s < b for s, e in damage.changed):
                out.add(key[:3])
                break
    return out


def run_case(args, src, kind, number, workdir):
    d = make_damage(args.seed, src.name, src.map, kind, number)
    path = os.path.join(workdir, "%s.%s.%d.asf" % (src.name, kind, number))
    with open(path, "wb") as f:
        f.write(d.data)
    try:
        return measure(args, src, d, path, number)
    finally:
        os.unlink(path)


def measure(args, src, d, path, number):
    sizes = sorted({len(d.data) if b == "whole" else int(b) for b in args.buffer_sizes})
    sizes = [max(1, s) for s in sizes]
    runs = {s: tool_objects(args.tool, path, s, args.timeout) for s in sizes}
    main = runs[sizes[-1]]
    res = {"source": src.name, "kind": d.kind, "case": number, "note": d.note, "field": d.field,
           "structural": d.structural,
           "crash": any(crashed(r["rc"], r["err"]) for r in runs.values()),
           "hang": any(r["rc"] is None for r in runs.values()),
           "exit": main["rc"], "clean_objects": len(src.objects)}
    res["crash_sizes"] = [s for s, r in runs.items() if crashed(r["rc"], r["err"])]
    res["hang_sizes"] = [s for s, r in runs.items() if r["rc"] is None]
    # A crash or a hang is a finding of its own, not a difference of output.
    finished = [(s, r) for s, r in runs.items() if r["rc"] is not None and not crashed(r["rc"], r["err"])]
    base = finished[-1][1] if finished else main
    res["buffer_size_dependent"] = [s for s, r in finished if (r["rc"], r["out"]) != (base["rc"], base["out"])]
    res["stderr_dependent"] = [s for s, r in finished if r["err"] != base["err"]]
    rows = json_lines(base["out"])
    objects = [o for o in rows if is_object(o)]
    res["diagnostics"] = diagnostic_count(base["err"], rows)
    res["checks"] = checks_failed(base["err"], rows)
    res["first_diagnostic"] = next((l for l in base["err"].splitlines() if l.strip()), "")[:300]
    clean = collections.Counter(src.objects)
    res["intact"] = matched(src.objects, [object_key(o) for o in objects])
    # Objects whose data alone the damage changed: no check of the format
    # can see that, so they are told apart.
    hit = set() if d.structural else hit_objects(src, d)
    false = collections.Counter()
    for o in objects:
        if not o.get("complete") or o.get("at_cut"):
            if o.get("complete") and object_key(o) not in clean:
                false["at_cut"] += 1
            continue
        k = object_key(o)
        if clean[k] > 0:
            clean[k] -= 1
            continue
        false["all"] += 1
        if k[0] == 0 or k[0] not in src.map.streams:
            false["undeclared"] += 1
        if k[:3] in hit:
            false["data_hit"] += 1
    res["false_complete"] = false["all"]
    res["false_undeclared"] = false["undeclared"]
    res["false_data_hit"] = false["data_hit"]
    res["false_at_cut"] = false["at_cut"]
    res["silent"] = d.structural and base["rc"] == 0 and res["diagnostics"] == 0
    res["outside_bytes"], res["inserted_bytes"], res["unlocated_payloads"] = 0, 0, 0
    if not res["crash"] and not res["hang"]:
        prows = tool_payloads(args.tool, path, args.timeout)
        if prows is not None:
            res["outside_bytes"], res["inserted_bytes"], res["unlocated_payloads"] = outside_bytes(
                d, src.map, prows, src.payload_keys, src.map.first_packet, damaged_packet_size(d, src.map))
    res["ffmpeg_intact"] = None
    if args.ffprobe:
        packets = ffprobe_packets(args.ffprobe, path, args.timeout)
        res["ffmpeg_hang"] = packets is None
        res["ffmpeg_intact"] = ffmpeg_intact(src.objects, packets or [])
        res["ffmpeg_clean"] = src.ffmpeg_clean
    res["seconds"] = round(sum(r["secs"] for r in runs.values()), 3)
    return res


def damaged_packet_size(d, src):
    """The packet size the tool takes from the copy (its cells locate payloads)."""
    at = src.file_properties.start + FILE_PROPERTIES_MAX_PACKET
    if len(d.data) >= at + 4 and d.segments[0][0] == "src" and d.segments[0][2] >= at + 4:
        return struct.unpack_from("<I", d.data, at)[0] or src.packet_size
    return src.packet_size


# ---------------------------------------------------------------------------
# Sources made here by ffmpeg, GStreamer and VLC.

FF_VIDEO = ["-f", "lavfi", "-i", "testsrc=size=176x144:rate=15"]
FF_AUDIO = ["-f", "lavfi", "-i", "sine=frequency=440:beep_factor=4:sample_rate=22050"]
FF_AUDIO_44 = ["-f", "lavfi", "-i", "sine=frequency=330:beep_factor=2:sample_rate=44100"]

FFMPEG_RECIPES = [
    ("ff_wmv2_wmav2.wmv", FF_VIDEO + FF_AUDIO + ["-t", "4", "-c:v", "wmv2", "-c:a", "wmav2", "-b:a", "32k"]),
    ("ff_wmv1_wmav1.wmv", FF_VIDEO + FF_AUDIO + ["-t", "4", "-c:v", "wmv1", "-c:a", "wmav1", "-b:a", "32k"]),
    ("ff_msmpeg4_mp3_p1500.asf", FF_VIDEO + FF_AUDIO + ["-t", "4", "-c:v", "msmpeg4", "-c:a", "libmp3lame",
                                                         "-packet_size", "1500"]),
    ("ff_mpeg4_aac.asf", FF_VIDEO + FF_AUDIO_44 + ["-t", "4", "-c:v", "mpeg4", "-c:a", "aac"]),
    ("ff_h264_mp3.asf", FF_VIDEO + FF_AUDIO_44 + ["-t", "3", "-c:v", "libx264", "-bf", "2", "-c:a", "libmp3lame"]),
    ("ff_mjpeg_pcm_p8000.asf", FF_VIDEO + FF_AUDIO + ["-t", "2", "-c:v", "mjpeg", "-c:a", "pcm_s16le",
                                                       "-packet_size", "8000"]),
    ("ff_wmv2_big_frames.wmv", FF_VIDEO + ["-t", "3", "-c:v", "wmv2", "-b:v", "3M", "-g", "5"]),
    ("ff_wmav2_p500.wma", FF_AUDIO + ["-t", "4", "-c:a", "wmav2", "-b:a", "64k", "-packet_size", "500"]),
    ("ff_mp3.asf", FF_AUDIO_44 + ["-t", "4", "-c:a", "libmp3lame", "-b:a", "96k"]),
    ("ff_adpcm_ms.asf", FF_AUDIO + ["-t", "3", "-c:a", "adpcm_ms"]),
]
# Written to a pipe: the muxer cannot go back, so no index and no sizes.
FFMPEG_PIPED = [
    ("ff_piped_wmv2_wmav2.asf", FF_VIDEO + FF_AUDIO + ["-t", "4", "-c:v", "wmv2", "-c:a", "wmav2"]),
]

GST_VIDEO = "videotestsrc num-buffers=%d ! video/x-raw,width=176,height=144,framerate=15/1 ! "
GST_AUDIO = "audiotestsrc num-buffers=%d wave=%s ! audioconvert ! "
GST_RECIPES = [
    ("gst_wmav2.asf", GST_AUDIO % (150, "sine") + "avenc_wmav2 ! asfmux ! filesink location=%s"),
    ("gst_wmv2_mp3_p2000.asf", GST_VIDEO % 60 + "avenc_wmv2 ! asfmux name=m packet-size=2000 ! filesink location=%s "
     + GST_AUDIO % (90, "saw") + "lamemp3enc ! m."),
    ("gst_wmv1_wmav1_padding.asf", GST_VIDEO % 60 + "avenc_wmv1 ! asfmux name=m padding=1000 preroll=0 ! "
     "filesink location=%s " + GST_AUDIO % (90, "square") + "avenc_wmav1 ! m."),
    ("gst_wmv2_streamable.asf", GST_VIDEO % 60 + "avenc_wmv2 ! asfmux name=m streamable=true ! filesink location=%s "
     + GST_AUDIO % (90, "sine") + "avenc_wmav2 ! m."),
    ("gst_mp3_p1000.asf", GST_AUDIO % (120, "triangle") + "lamemp3enc ! asfmux packet-size=1000 ! filesink location=%s"),
    ("gst_wmv2_big.asf", GST_VIDEO % 45 + "avenc_wmv2 bitrate=3000000 ! asfmux packet-size=3200 ! filesink location=%s"),
]

VLC_RECIPES = [
    ("vlc_wmv2_wma2.asf", "transcode{vcodec=WMV2,vb=400,acodec=wma2,ab=64}"),
    ("vlc_remux.asf", None),
    ("vlc_mp4v_mpga.asf", "transcode{vcodec=mp4v,vb=300,acodec=mpga,ab=96}"),
    ("vlc_wmv1_wma1.asf", "transcode{vcodec=WMV1,vb=500,acodec=wma1,ab=48}"),
]


def quiet(cmd, timeout=120, stdout=subprocess.PIPE, **kw):
    try:
        r = subprocess.run(cmd, stdin=subprocess.DEVNULL, stdout=stdout, stderr=subprocess.PIPE,
                           timeout=timeout, **kw)
        return r.returncode, r.stderr.decode("utf-8", "replace")
    except (subprocess.TimeoutExpired, OSError) as e:
        return None, str(e)


def made(path):
    return os.path.exists(path) and os.path.getsize(path) > 0


def make_one(outdir, name, producer, make, log):
    """The path of outdir/name, made by make(path) -> (exit status, stderr)
    unless it is there already; None when it cannot be made here."""
    out = os.path.join(outdir, name)
    if made(out):
        return out
    rc, err = make(out + ".part")
    if rc == 0 and made(out + ".part"):
        os.replace(out + ".part", out)
        return out
    log("note: %s cannot make %s here: %s" % (producer, name, err.strip()[-200:]))
    return None


def make_with_ffmpeg(ffmpeg, args, piped, out):
    cmd = [ffmpeg, "-v", "error", "-y", *args, "-f", "asf"]
    if not piped:
        return quiet(cmd + [out])
    with open(out, "wb") as f:
        return quiet(cmd + ["pipe:"], stdout=f)


def make_sources(outdir, log):
    """Makes the source files that the installed tools can make; keeps those
    already there. Returns their paths."""
    os.makedirs(outdir, exist_ok=True)
    paths = []
    ffmpeg = shutil.which("ffmpeg")
    if ffmpeg is None:
        log("note: ffmpeg is not installed: no ffmpeg sources")
    else:
        for name, args in FFMPEG_RECIPES + FFMPEG_PIPED:
            piped = (name, args) in FFMPEG_PIPED
            paths.append(make_one(outdir, name, "ffmpeg", lambda out: make_with_ffmpeg(ffmpeg, args, piped, out), log))
    gst = shutil.which("gst-launch-1.0")
    if gst is None or quiet(["gst-inspect-1.0", "asfmux"])[0] != 0:
        log("note: GStreamer's asfmux is not installed (gstreamer1.0-plugins-bad): no GStreamer sources")
    else:
        for name, pipeline in GST_RECIPES:
            paths.append(make_one(outdir, name, "GStreamer",
                                  lambda out: quiet([gst, "-q"] + (pipeline % out).split()), log))
    vlc = shutil.which("cvlc")
    feed = os.path.join(outdir, "ff_wmv2_wmav2.wmv")
    if vlc is None:
        log("note: VLC is not installed (vlc-bin, vlc-plugin-base): no VLC sources")
    elif not made(feed):
        log("note: no ffmpeg file for VLC to read: no VLC sources")
    else:
        for name, transcode in VLC_RECIPES:
            paths.append(make_one(outdir, name, "VLC", lambda out: make_with_vlc(vlc, feed, out, transcode), log))
    return [p for p in paths if p]


def make_with_vlc(vlc, feed, out, transcode):
    """VLC refuses to run as root: as root it runs as nobody, in a directory
    of its own."""
    chain = "#" + (transcode + ":" if transcode else "") + "std{access=file,mux=asf,dst=%s}"
    cmd = [vlc, "-q", "--play-and-exit", "--sout-all"]
    if os.geteuid() != 0:
        return quiet(cmd + ["--sout", chain % out, feed, "vlc://quit"])
    tmp = tempfile.mkdtemp(prefix="vlc-")
    try:
        os.chmod(tmp, 0o777)
        src = os.path.join(tmp, "in" + os.path.splitext(feed)[1])
        shutil.copyfile(feed, src)
        os.chmod(src, 0o644)
        dst = os.path.join(tmp, "out.asf")
        rc, err = quiet(["setpriv", "--reuid=65534", "--regid=65534", "--clear-groups"] + cmd
                        + ["--sout", chain % dst, src, "vlc://quit"], env=dict(os.environ, HOME=tmp))
        if rc == 0 and made(dst):
            shutil.copyfile(dst, out)
        return rc, err
    finally:
        shutil.rmtree(tmp, ignore_errors=True)


# ---------------------------------------------------------------------------
# The table.

COLUMNS = [
    ("kind", "kind"), ("cases", "cases"), ("crash", "crashes"), ("hang", "hangs"), ("bufdep", "buffer-size dep."),
    ("rejected", "exit != 0"), ("intact", "intact ours"), ("ffmpeg", "intact ffmpeg"), ("clean", "objects clean"),
    ("false", "complete not in file"), ("undeclared", "of them stream 0/undeclared"), ("data_hit", "of them data hit"),
    ("silent", "silent/structural"), ("outside", "bytes from outside payloads"),
]


def totals(results):
    rows = collections.OrderedDict()
    for r in results:
        for key in (r["kind"], "all"):
            t = rows.setdefault(key, collections.Counter())
            t["cases"] += 1
            t["crash"] += r["crash"]
            t["hang"] += r["hang"]
            t["bufdep"] += bool(r["buffer_size_dependent"])
            t["stderr_dep"] += bool(r["stderr_dependent"])
            t["rejected"] += r["exit"] != 0
            t["intact"] += r["intact"]
            t["ffmpeg"] += r["ffmpeg_intact"] or 0
            t["ffmpeg_clean"] += r.get("ffmpeg_clean") or 0
            t["clean"] += r["clean_objects"]
            t["false"] += r["false_complete"]
            t["undeclared"] += r["false_undeclared"]
            t["data_hit"] += r["false_data_hit"]
            t["false_at_cut"] += r["false_at_cut"]
            t["silent"] += r["silent"]
            t["structural"] += r["structural"]
            t["outside"] += r["outside_bytes"]
            t["unlocated"] += r["unlocated_payloads"]
            t["inserted"] += r["inserted_bytes"]
            t["ffmpeg_hang"] += bool(r.get("ffmpeg_hang"))
    if "all" in rows:
        rows.move_to_end("all")
    return rows


def table(results, ffprobe):
    rows = totals(results)
    head = [h for _, h in COLUMNS]
    lines = []
    for kind, t in rows.items():
        cells = [kind]
        for key, _ in COLUMNS[1:]:
            if key == "ffmpeg" and not ffprobe:
                cells.append("-")
            elif key == "silent":
                cells.append("%d/%d" % (t["silent"], t["structural"]))
            else:
                cells.append(str(t[key]))
        lines.append(cells)
    widths = [max([len(head[i])] + [len(l[i]) for l in lines]) for i in range(len(head))]
    fmt = lambda cells: "  ".join(c.ljust(widths[0]) if i == 0 else c.rjust(widths[i]) for i, c in enumerate(cells))
    out = [fmt(head), fmt(["-" * w for w in widths])]
    out += [fmt(l) for l in lines]
    return "\n".join(out), rows


def field_table(results):
    """Cases, silent cases and objects marked complete that the file does not
    hold, per field of a packet head or payload header that a case hit."""
    rows = collections.OrderedDict()
    for r in results:
        if r.get("field"):
            t = rows.setdefault((r["kind"], r["field"]), collections.Counter())
            t["cases"] += 1
            t["silent"] += r["silent"]
            t["false"] += r["false_complete"]
            t["rejected"] += r["exit"] != 0
    lines = [("kind", "field", "cases", "exit != 0", "silent", "complete not in file")]
    lines += [(k, f, str(t["cases"]), str(t["rejected"]), str(t["silent"]), str(t["false"]))
              for (k, f), t in sorted(rows.items())]
    if len(lines) == 1:
        return ""
    widths = [max(len(l[i]) for l in lines) for i in range(len(lines[0]))]
    return "\n".join("  ".join(c.ljust(widths[i]) if i < 2 else c.rjust(widths[i]) for i, c in enumerate(l))
                     for l in lines)


# ---------------------------------------------------------------------------


class UsageError(Exception):
    pass


def parse_args(argv):
    p = argparse.ArgumentParser(description=__doc__.split("\n\n", 2)[2].rsplit("\n\nExit status", 1)[0],
                                formatter_class=argparse.RawDescriptionHelpFormatter,
                                epilog="kinds of damage (--kinds):\n" + "\n".join(
                                    "  %-20s %s" % (k, f.__doc__.split("\n")[0]) for k, f in KINDS.items())
                                + "\n\nExit status" +
                                __doc__.rsplit("Exit status", 1)[1])
    p.add_argument("files", nargs="*", help="source ASF files (well-formed, with a fixed packet size)")
    p.add_argument("--corpus", action="append", default=[], metavar="DIR",
                   help="take every .asf, .wmv and .wma file of DIR as a source (repeatable)")
    p.add_argument("--make-sources", metavar="DIR",
                   help="make source files with ffmpeg, GStreamer and VLC in DIR (those already there are kept)")
    p.add_argument("--seed", default="1", help="seed of the damage (default 1)")
    p.add_argument("--cases", type=int, default=4, help="damaged copies per kind and per source (default 4)")
    p.add_argument("--kinds", default="all", help="comma-separated kinds of damage (default all)")
    p.add_argument("--buffer-sizes", default="7,61,512,4093,65536,whole",
                   help="buffer sizes for the tool, 'whole' for the file's size (default 7,61,512,4093,65536,whole)")
    p.add_argument("--tool", default="build/bin/asfdemux", help="the asfdemux binary (default build/bin/asfdemux)")
    p.add_argument("--ffprobe", default=shutil.which("ffprobe"), help="ffprobe binary (default: from PATH)")
    p.add_argument("--no-ffmpeg", action="store_true", help="do not compare with ffmpeg")
    p.add_argument("--timeout", type=float, default=30.0, help="seconds one run may take before it is a hang (30)")
    p.add_argument("--time-budget", type=float, default=0, metavar="S",
                   help="start no case after S seconds (0: no budget); the cases are interleaved across kinds")
    p.add_argument("--jobs", type=int, default=min(8, os.cpu_count() or 1), help="cases run at once (default 8)")
    p.add_argument("--json", metavar="OUT", help="write every case and the totals as JSON to OUT")
    p.add_argument("--fail-on", default="", help="comma-separated findings that make the exit status 1: "
                   "crash, hang, buffer-size, false-complete, silent")
    p.add_argument("--quiet", action="store_true", help="print the table only")
    a = p.parse_args(argv)
    a.kinds = list(KINDS) if a.kinds == "all" else [k.strip() for k in a.kinds.split(",") if k.strip()]
    bad = [k for k in a.kinds if k not in KINDS]
    if bad:
        p.error("unknown kind(s) of damage: %s (known: %s)" % (", ".join(bad), ", ".join(KINDS)))
    a.buffer_sizes = [b.strip() for b in a.buffer_sizes.split(",") if b.strip()]
    for b in a.buffer_sizes:
        if b != "whole" and not (b.isdigit() and int(b) > 0):
            p.error("--buffer-sizes: %r is neither a positive number nor 'whole'" % b)
    a.fail_on = [f.strip() for f in a.fail_on.split(",") if f.strip()]
    known = {"crash", "hang", "buffer-size", "false-complete", "silent"}
    if set(a.fail_on) - known:
        p.error("--fail-on: unknown finding(s) %s" % ", ".join(sorted(set(a.fail_on) - known)))
    if a.cases < 0:
        p.error("--cases must be 0 or more")
    if a.no_ffmpeg:
        a.ffprobe = None
    if not (os.path.isfile(a.tool) and os.access(a.tool, os.X_OK)):
        p.error("--tool %s: no such executable (build it with scripts/build.sh)" % a.tool)
    return a


def source_paths(a, log):
    paths = list(a.files)
    for f in a.files:
        if not os.access(f, os.R_OK) or not os.path.isfile(f):
            raise UsageError("%s: cannot be read" % f)
    for d in a.corpus:
        if not os.path.isdir(d):
            raise UsageError("--corpus %s: no such directory" % d)
        paths += sorted(os.path.join(d, f) for f in os.listdir(d) if f.lower().endswith((".asf", ".wmv", ".wma")))
    if a.make_sources:
        paths += make_sources(a.make_sources, log)
    return paths


def main(argv):
    a = parse_args(argv)
    log = (lambda s: None) if a.quiet else (lambda s: print(s, file=sys.stderr, flush=True))
    t0 = time.monotonic()
    sources, names = [], set()
    try:
        paths = source_paths(a, log)
    except UsageError as e:
        print("damage-campaign: %s" % e, file=sys.stderr)
        return 2
    for path in paths:
        name = os.path.basename(path)
        if name in names:
            continue
        try:
            sources.append(Source(path, name, a.tool, a.ffprobe, a.timeout))
            names.add(name)
        except (OSError, FormatError) as e:
            log("note: %s is not taken as a source: %s" % (path, e))
    if not sources:
        print("damage-campaign: no source file to damage: give files, --corpus DIR or --make-sources DIR",
              file=sys.stderr)
        return 2
    # Interleaved: case 0 of every kind and source, then case 1, ..., so that
    # a time budget cuts every kind alike.
    plan = [(s, k, n) for n in range(a.cases) for k in a.kinds for s in sources if applies(k, s.map)]
    log("%d sources, %d damaged copies planned, buffer sizes %s" % (len(sources), len(plan), ",".join(a.buffer_sizes)))
    results, skipped = [], 0
    with tempfile.TemporaryDirectory(prefix="damage-") as work:
        with concurrent.futures.ThreadPoolExecutor(max_workers=max(1, a.jobs)) as pool:
            pending = collections.deque(plan)
            running = set()
            while pending or running:
                while pending and len(running) < max(1, a.jobs):
                    if a.time_budget and time.monotonic() - t0 > a.time_budget:
                        skipped += len(pending)
                        pending.clear()
                        break
                    s, k, n = pending.popleft()
                    running.add(pool.submit(run_case, a, s, k, n, work))
                if not running:
                    break
                done, running = concurrent.futures.wait(running, return_when=concurrent.futures.FIRST_COMPLETED)
                for f in done:
                    results.append(f.result())
    results.sort(key=lambda r: (list(KINDS).index(r["kind"]), r["source"], r["case"]))
    text, rows = table(results, a.ffprobe)
    elapsed = time.monotonic() - t0
    print("seed %s, %d sources, %d damaged copies%s, buffer sizes %s, %.0f s" % (
        a.seed, len(sources), len(results), " (%d left out by the time budget)" % skipped if skipped else "",
        ",".join(a.buffer_sizes), elapsed))
    print(text)
    if not a.quiet:
        t = rows.get("all", collections.Counter())
        print("\nobjects marked complete but at a cut, not in the file (not counted above): %d; inserted bytes "
              "handed out as media: %d; payloads whose place in the copy could not be found: %d; cases with "
              "stderr depending on the buffer size: %d; ffprobe hangs: %d; objects ffprobe finds intact in the clean "
              "files, over all cases: %d of %d" % (t["false_at_cut"], t["inserted"], t["unlocated"], t["stderr_dep"],
                                                  t["ffmpeg_hang"], t["ffmpeg_clean"], t["clean"]))
        fields = field_table(results)
        if fields:
            print("\nby the field that one changed byte hit:")
            print(fields)
        for r in results:
            if r["crash"] or r["hang"] or r["buffer_size_dependent"]:
                print("finding: %s %s #%d (%s): crash at %s, hang at %s, output differs at buffer sizes %s" % (
                    r["source"], r["kind"], r["case"], r["note"], r["crash_sizes"], r["hang_sizes"],
                    r["buffer_size_dependent"]))
    if a.json:
        with open(a.json, "w") as f:
            json.dump({"seed": a.seed, "buffer_sizes": a.buffer_sizes, "tool": a.tool,
                       "sources": [s.summary() for s in sources], "cases": results,
                       "totals": {k: dict(v) for k, v in rows.items()}, "seconds": round(elapsed, 1)}, f, indent=1)
    t = rows.get("all", collections.Counter())
    failing = {"crash": t["crash"], "hang": t["hang"], "buffer-size": t["bufdep"], "false-complete": t["false"],
               "silent": t["silent"]}
    found = [f for f in a.fail_on if failing[f]]
    if found:
        print("damage-campaign: findings: %s" % ", ".join("%s %d" % (f, failing[f]) for f in found), file=sys.stderr)
        return 1
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
