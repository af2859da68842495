#!/usr/bin/env python3
"""End-to-end tests of the asfdemux tool, run on the built binary with the
corpus files of tests/data and small fixtures made from them.

    asfdemux_test.py --tool build/bin/asfdemux --data tests/data GROUP

Exit status 0 when every check of the group passed, 1 otherwise, 77 when the
group cannot run here (a tool it compares with is not installed).

Expected values never come from the tool itself: the media objects come from
the reference lists beside the corpus files, the file and stream properties
and the index entries from a few fixed-layout fields read here directly.
"""

import argparse
import json
import os
import random
import resource
import re
import shutil
import struct
import subprocess
import sys
import tempfile
import zlib

FILES = ["audio_wmav2.asf", "av_wmv2.wmv", "audio_noec_padded.asf", "extensions_espo.asf"]
SKIP = 77


def reference_name(name):
    if name == "extensions_espo.asf":
        return name + ".objects.jsonl"
    return name + ".ffprobe.jsonl"


def guid(text):
    """The 16 bytes of a GUID in file order, from its text form."""
    a, b, c, d, e = text.split("-")
    return struct.pack("<IHH", int(a, 16), int(b, 16), int(c, 16)) + bytes.fromhex(d + e)


HEADER_GUID = guid("75B22630-668E-11CF-A6D9-00AA0062CE6C")
FILE_PROPERTIES_GUID = guid("8CABDCA1-A947-11CF-8EE4-00C00C205365")
STREAM_PROPERTIES_GUID = guid("B7DC0791-A9B7-11CF-8EE6-00C00C205365")
AUDIO_MEDIA_GUID = guid("F8699E40-5B4D-11CF-A8FD-00805F5C442B")
VIDEO_MEDIA_GUID = guid("BC19EFC0-5B4D-11CF-A8FD-00805F5C442B")
SIMPLE_INDEX_GUID = guid("33000890-E5B1-11CF-89F4-00A0C90349CB")
CONTENT_ENCRYPTION_GUID = guid("2211B3FB-BD23-11D2-B4B7-00A0C955FC6E")


class AsfFacts:
    """Fixed-layout fields of a file, read without any demuxer."""

    def __init__(self, data):
        self.data = data
        self.header_size = struct.unpack_from("<Q", data, 16)[0]
        header = data[: self.header_size]
        fp = header.find(FILE_PROPERTIES_GUID)
        assert fp > 0, "no File Properties Object"
        (self.data_packets, _play, _send, self.preroll) = struct.unpack_from("<QQQQ", header, fp + 56)
        (self.flags, self.min_packet, self.max_packet) = struct.unpack_from("<III", header, fp + 88)
        # Every Stream Properties Object, also those embedded in Extended
        # Stream Properties Objects: Stream Type at +24, Flags at +72.
        self.streams = {}
        at = header.find(STREAM_PROPERTIES_GUID)
        while at >= 0:
            kind = header[at + 24 : at + 40]
            number = struct.unpack_from("<H", header, at + 72)[0] & 0x7F
            self.streams[number] = (
                "audio" if kind == AUDIO_MEDIA_GUID else "video" if kind == VIDEO_MEDIA_GUID else "other"
            )
            at = header.find(STREAM_PROPERTIES_GUID, at + 16)
        self.data_size = struct.unpack_from("<Q", data, self.header_size + 16)[0]
        self.total_packets = struct.unpack_from("<Q", data, self.header_size + 40)[0]
        self.first_packet = self.header_size + 50

    def packet_offset(self, n):
        return self.first_packet + n * self.max_packet

    def simple_index(self):
        """(time interval, [(packet number, packet count)]) or None."""
        at = self.header_size + self.data_size
        if self.data[at : at + 16] != SIMPLE_INDEX_GUID:
            return None
        interval, _max, count = struct.unpack_from("<QII", self.data, at + 40)
        entries = [struct.unpack_from("<IH", self.data, at + 56 + 6 * i) for i in range(count)]
        return interval, entries


class Checker:
    def __init__(self, tool, data_dir, tmp):
        self.tool = tool
        self.data_dir = data_dir
        self.tmp = tmp
        self.failures = 0
        self.checks = 0
        self._cache = {}

    def path(self, name):
        return os.path.join(self.data_dir, name)

    def read(self, name):
        return self.read_path(self.path(name))

    def read_path(self, path):
        with open(path, "rb") as f:
            return f.read()

    def fixture(self, name, data):
        p = os.path.join(self.tmp, name)
        with open(p, "wb") as f:
            f.write(data)
        return p

    def run(self, *args):
        r = subprocess.run([self.tool, *args], stdout=subprocess.PIPE, stderr=subprocess.PIPE, timeout=240)
        r.text = r.stdout.decode("utf-8", "replace")
        r.err = r.stderr.decode("utf-8", "replace")
        return r

    def check(self, cond, what):
        self.checks += 1
        if not cond:
            self.failures += 1
            print("FAIL: " + what)
        return cond

    def no_crash(self, r, what):
        return self.check(r.returncode >= 0 and r.returncode in (0, 1, 2, 3),
                          "%s: exit status %d (signal?)\n%s" % (what, r.returncode, r.err[-2000:]))

    def jsonl(self, r, what):
        out = []
        for line in r.text.splitlines():
            try:
                out.append(json.loads(line))
            except ValueError:
                self.check(False, "%s: not JSON: %r" % (what, line[:200]))
        return out

    def listing(self, command, path, *extra):
        """Lines of a successful --jsonl run, cached."""
        key = (command, path) + extra
        if key not in self._cache:
            r = self.run(command, path, "--jsonl", *extra)
            self.check(r.returncode == 0, "%s %s %s: exit %d\n%s" % (command, path, extra, r.returncode, r.err))
            self._cache[key] = r.text.splitlines()
        return self._cache[key]

    def reference(self, name):
        with open(self.path(reference_name(name))) as f:
            return [json.loads(l) for l in f if l.strip()]


def data_lines(text):
    """The lines of a JSON listing but its fault records."""
    return [l for l in text.splitlines() if json.loads(l).get("record") != "fault"]


def fault_records(text):
    return [json.loads(l) for l in text.splitlines() if json.loads(l).get("record") == "fault"]


def per_stream(objects):
    out = {}
    for o in objects:
        out.setdefault(o["stream"], []).append(o)
    return out


# ---------------------------------------------------------------------------


def group_usage(c):
    usage = re.compile(r"Usage:|SUBCOMMAND|Options:")
    f = c.path("av_wmv2.wmv")
    cases = [
        ("no arguments", []),
        ("unknown command", ["frobnicate", f]),
        ("command without FILE", ["payloads"]),
        ("unknown option", ["payloads", f, "--no-such-option"]),
        ("buffer size 0", ["payloads", f, "--buffer-size", "0"]),
        ("buffer size not a number", ["objects", f, "--buffer-size", "big"]),
        ("buffer size negative", ["payloads", f, "--buffer-size", "-3"]),
        ("from-packet not a number", ["payloads", f, "--from-packet", "x"]),
        ("from-packet negative", ["payloads", f, "--from-packet", "-1"]),
        ("extract without --stream", ["extract", f, "-o", os.path.join(c.tmp, "x")]),
        ("extract stream 0", ["extract", f, "--stream", "0", "-o", os.path.join(c.tmp, "x")]),
        ("extract stream 128", ["extract", f, "--stream", "128", "-o", os.path.join(c.tmp, "x")]),
        ("two files", ["info", f, f]),
    ]
    for what, args in cases:
        r = c.run(*args)
        c.check(r.returncode == 2, "%s: exit %d, want 2" % (what, r.returncode))
        c.check(usage.search(r.err) is not None, "%s: no usage on stderr: %r" % (what, r.err[:300]))
        c.check(r.stdout == b"", "%s: wrote to stdout" % what)

    # A first argument that is no command is named before the usage.
    r = c.run("bogus", f)
    c.check(r.returncode == 2 and r.err.startswith("asfdemux: unknown command 'bogus'\n") and "Usage:" in r.err,
            "unknown command: %d %r" % (r.returncode, r.err[:200]))
    # --json and --jsonl give the same records; --jsonl one per line, --json
    # the one document of info and extract indented.
    for command, extra in [("info", []), ("payloads", []), ("objects", []), ("index", []),
                           ("extract", ["--stream", "2", "-o", os.path.join(c.tmp, "j.wav"), "--force"])]:
        a = c.run(command, f, "--json", *extra)
        b = c.run(command, f, "--jsonl", *extra)
        lines = b.text.splitlines()
        if command in ("info", "extract"):
            c.check(a.returncode == 0 and len(lines) == 1 and json.loads(a.text) == json.loads(lines[0]) and
                    len(a.text.splitlines()) > 1, "%s: --json indented, --jsonl on one line" % command)
        else:
            c.check(a.returncode == 0 and a.stdout == b.stdout and all(json.loads(l)["record"] for l in lines),
                    "%s: --json and --jsonl give the same records" % command)
    # --stream N: the lines of that stream only.
    for command in ["payloads", "objects"]:
        full = [json.loads(l) for l in c.listing(command, f)]
        for stream in [1, 2]:
            r = c.run(command, f, "--jsonl", "--stream", str(stream))
            want = [l for l in c.listing(command, f) if json.loads(l)["stream"] == stream]
            c.check(r.returncode == 0 and r.text.splitlines() == want and 0 < len(want) < len(full),
                    "%s --stream %d: %d lines, want %d" % (command, stream, len(r.text.splitlines()), len(want)))
        r = c.run(command, f, "--stream", "0")
        c.check(r.returncode == 2, "%s --stream 0: a usage error" % command)
    # A stream the file does not have is a usage error too, naming the streams.
    for args in [["extract", f, "--stream", "9", "-o", os.path.join(c.tmp, "x")],
                 ["payloads", f, "--stream", "9"], ["objects", f, "--stream", "9", "--jsonl"]]:
        r = c.run(*args)
        c.check(r.returncode == 2 and "no stream 9" in r.err and "1, 2" in r.err and r.stdout == b"",
                "%s of a missing stream: exit %d, %r" % (args[0], r.returncode, r.err))
    # Options before the command are the command's.
    r = c.run("--jsonl", "--from-packet", "40", "payloads", f)
    c.check(r.returncode == 0 and r.text.splitlines() == c.listing("payloads", f, "--from-packet", "40"),
            "options before the command: %d %r" % (r.returncode, r.err[:200]))

    r = c.run("--help")
    c.check(r.returncode == 0 and all(k in r.text for k in ["info", "payloads", "objects", "index", "extract"]),
            "--help lists the commands")
    # The man page and the bash completion name every option of every
    # command's --help.
    here = os.path.dirname(os.path.abspath(__file__))
    man = open(os.path.join(here, "..", "asfdemux.1")).read().replace("\\-", "-")
    completion = open(os.path.join(here, "..", "asfdemux.bash-completion")).read()
    for command in ["info", "payloads", "objects", "index", "extract"]:
        r = c.run(command, "--help")
        options = set(re.findall(r"(?<![\w-])(--?[a-z][a-z-]*)", r.text.split("Options:")[-1]))
        c.check(r.returncode == 0 and "--help" in options, "%s --help lists its options: %r" % (command, options))
        for option in options:
            c.check(option in man, "the man page names %s %s" % (command, option))
            c.check(option in completion, "the completion offers %s %s" % (command, option))

    # Files that cannot be opened: exit 3 with the path and the reason.
    missing = os.path.join(c.tmp, "no", "such.asf")
    for command in ["info", "payloads", "objects", "index"]:
        r = c.run(command, missing)
        c.check(r.returncode == 3, "%s of a missing file: exit %d, want 3" % (command, r.returncode))
        c.check(missing in r.err and "No such file or directory" in r.err,
                "%s of a missing file: path and reason: %r" % (command, r.err))
    r = c.run("info", c.tmp)
    c.check(r.returncode == 3 and c.tmp in r.err and "directory" in r.err.lower(),
            "info of a directory: exit %d, %r" % (r.returncode, r.err))
    r = c.run("extract", f, "--stream", "1", "-o", os.path.join(c.tmp, "no", "dir", "out"))
    c.check(r.returncode == 3 and "cannot create" in r.err, "extract to an unwritable path: %d %r" % (r.returncode, r.err))


def group_info(c):
    for name in FILES:
        facts = AsfFacts(c.read(name))
        r = c.run("info", c.path(name), "--json")
        if not c.check(r.returncode == 0, "info --json %s: exit %d\n%s" % (name, r.returncode, r.err)):
            continue
        try:
            doc = json.loads(r.text)
        except ValueError as e:
            c.check(False, "info --json %s: not JSON: %s" % (name, e))
            continue
        f = doc.get("file") or {}
        for key, want in [
            ("preroll_ms", facts.preroll),
            ("preroll", facts.preroll / 1000.0),
            ("max_packet_size", facts.max_packet),
            ("min_packet_size", facts.min_packet),
            ("data_packets_count", facts.data_packets),
            ("broadcast", bool(facts.flags & 1)),
            ("seekable", bool(facts.flags & 2)),
        ]:
            c.check(key in f and f[key] == want, "%s: file.%s = %r, want %r" % (name, key, f.get(key), want))
        got = {s["number"]: s["type"] for s in doc.get("streams", [])}
        c.check(got == facts.streams, "%s: streams %r, want %r" % (name, got, facts.streams))
        ref_streams = {o["stream"] for o in c.reference(name)}
        c.check(ref_streams <= set(got), "%s: the reference's streams %r are all listed" % (name, ref_streams))
        si = facts.simple_index()
        c.check(doc["simple_index"]["present"] == (si is not None), "%s: simple_index.present" % name)
        if si is not None:
            c.check(doc["simple_index"]["entries"] == len(si[1]) and doc["simple_index"]["time_interval_100ns"] == si[0] and
                    doc["simple_index"]["time_interval"] == si[0] / 1e7,
                    "%s: simple index %r, want %d entries every %d" % (name, doc["simple_index"], len(si[1]), si[0]))
        # The text form says the same things.
        t = c.run("info", c.path(name))
        c.check(t.returncode == 0, "info %s: exit %d" % (name, t.returncode))
        for n, kind in facts.streams.items():
            c.check("Stream %d: %s" % (n, kind) in t.text, "info %s: text names stream %d as %s" % (name, n, kind))
        c.check(re.search(r"preroll\s+%d ms" % facts.preroll, t.text) is not None, "info %s: text preroll" % name)

    # What the corpus notes say about the file with extensions.
    doc = json.loads(c.run("info", c.path("extensions_espo.asf"), "--json").text)
    c.check({"x": 12, "y": 11} in [{"x": a["x"], "y": a["y"]} for a in doc["aspect_ratios"]],
            "extensions_espo: aspect ratio 12/11: %r" % doc["aspect_ratios"])
    streams = {s["number"]: s for s in doc["streams"]}
    video = [s for s in streams.values() if s["type"] == "video"]
    c.check(len(video) == 1 and video[0]["codec"] == "mjpeg" and video[0]["fourcc"] == "MJPG",
            "extensions_espo: one MJPG video stream")
    c.check(video and "Pixel Aspect Ratio" in video[0]["extension_systems"], "extensions_espo: pixel aspect ratio on video")
    # A stream whose reference objects list extension data declares as many
    # systems, Sample Duration and Timecode among them.
    declared = {o["stream"]: len(o["ext"]) for o in c.reference("extensions_espo.asf") if "ext" in o}
    for s in streams.values():
        systems = s["extension_systems"]
        if s["number"] in declared:
            c.check(len(systems) == declared[s["number"]] and "Sample Duration" in systems and "Timecode" in systems,
                    "extensions_espo: stream %d systems %r" % (s["number"], systems))
        else:
            c.check(systems == [], "extensions_espo: stream %d has no systems: %r" % (s["number"], systems))
        for n in s["names"]:
            c.check(n["language"] in doc["languages"], "extensions_espo: name language %r" % n)
    c.check(any(o["name"] == "Unknown" for o in doc["objects_not_decoded"]), "extensions_espo: the unknown header object")
    wmv = json.loads(c.run("info", c.path("av_wmv2.wmv"), "--json").text)
    # The Codec List is shown decoded, so it is not among the objects not decoded.
    names = [o["name"] for o in wmv["objects_not_decoded"]]
    c.check("ASF_Codec_List_Object" not in names and [k["name"] for k in wmv["codecs"]] == ["wmv2", "Windows Media Audio V8"],
            "av_wmv2: Codec List decoded, not listed among objects not decoded: %r %r" % (names, wmv["codecs"]))

    # Content protection: lengths only, the data itself on request.
    data = c.read("audio_wmav2.asf")
    secret, key_id, url = b"SECRETBYTES!", b"KEYID-7f3a9c", b"http://licence.example/get?x=1"
    body = (struct.pack("<I", len(secret)) + secret + struct.pack("<I", 4) + b"DRM\0" +
            struct.pack("<I", len(key_id)) + key_id + struct.pack("<I", len(url)) + url)
    obj = CONTENT_ENCRYPTION_GUID + struct.pack("<Q", 24 + len(body)) + body
    h = struct.unpack_from("<Q", data, 16)[0]
    count = struct.unpack_from("<I", data, 24)[0]
    protected = (data[:16] + struct.pack("<QI", h + len(obj), count + 1) + data[28:30] + obj + data[30:])
    p = c.fixture("protected.asf", protected)
    for args in [["info", p], ["info", p, "--json"]]:
        r = c.run(*args)
        c.check(r.returncode == 0, "%s: exit %d %s" % (args, r.returncode, r.err))
        c.check(str(len(key_id)) in r.text and str(len(url)) in r.text, "%s: lengths shown" % args)
        for secret_text in [secret.decode(), secret.hex(), key_id.decode(), url.decode()]:
            c.check(secret_text not in r.text, "%s: %r must not be shown" % (args, secret_text))
        r = c.run(*args, "--show-protection")
        for shown in [secret.hex(), key_id.decode(), url.decode()]:
            c.check(shown in r.text, "%s --show-protection: %r shown" % (args, shown))
    doc = json.loads(c.run("info", p, "--json").text)
    ce = doc["protection"]["content_encryption"]
    c.check(ce == {"secret_data_length": len(secret), "key_id_length": len(key_id), "license_url_length": len(url)},
            "content encryption lengths: %r" % ce)
    # The payloads are untouched by the larger header.
    c.check(c.listing("payloads", p) == c.listing("payloads", c.path("audio_wmav2.asf")),
            "payloads of the protected copy equal the original's")


def group_payloads(c):
    keys = ["record", "packet", "stream", "key", "media_object", "offset", "pts", "pts_stored_ms", "size", "object_size",
            "crc32", "extensions", "complete"]
    for name in FILES:
        facts = AsfFacts(c.read(name))
        lines = [json.loads(l) for l in c.listing("payloads", c.path(name))]
        c.check(len(lines) > 0, "%s: payloads listed" % name)
        for p in lines:
            if not c.check(list(p.keys())[: len(keys)] == keys, "%s: payload keys %r" % (name, list(p.keys()))):
                break
            c.check(re.fullmatch(r"[0-9a-f]{8}", p["crc32"]) is not None, "%s: crc32 %r" % (name, p["crc32"]))
            c.check(0 <= p["packet"] < facts.total_packets, "%s: packet %d in range" % (name, p["packet"]))
        packets = [p["packet"] for p in lines]
        c.check(packets == sorted(packets), "%s: packets in order" % name)
        # Every byte of every reference object is in some payload.
        want = {}
        for o in c.reference(name):
            want[o["stream"]] = want.get(o["stream"], 0) + o["size"]
        got = {}
        for p in lines:
            got[p["stream"]] = got.get(p["stream"], 0) + p["size"]
        c.check(got == want, "%s: payload bytes per stream %r, want %r" % (name, got, want))
        c.check(all(p["pts"] == (p["pts_stored_ms"] - facts.preroll) / 1000.0 for p in lines),
                "%s: every payload has a presentation time, less the preroll" % name)

    # The payload extensions: each payload of an object carries the object's
    # extension data (an extension of size 0 is not delivered).
    ref = {(o["stream"], o["media_object"]): o for o in c.reference("extensions_espo.asf")}
    lines = [json.loads(l) for l in c.listing("payloads", c.path("extensions_espo.asf"))]
    bad = 0
    for p in lines:
        o = ref.get((p["stream"], p["media_object"]))
        want = [(len(e) // 2, "%08x" % zlib.crc32(bytes.fromhex(e))) for e in o.get("ext", []) if e] if o else None
        got = [(e["size"], e["crc32"]) for e in p["extensions"]]
        if got != want:
            bad += 1
            if bad <= 3:
                c.check(False, "extensions_espo: payload %r extensions %r, want %r" % (p, got, want))
    c.check(bad == 0, "extensions_espo: %d payloads with wrong extensions" % bad)
    bits = {e["system_bit"]: e["name"] for p in lines for e in p["extensions"]}
    c.check(bits.get(4) == "Timecode" and bits.get(32) == "Sample Duration" and bits.get(1) == "Pixel Aspect Ratio",
            "extensions_espo: system bits and names %r" % bits)

    # A broadcast copy (flag bit 0 set) has the same payloads; cut anywhere,
    # it still ends normally at the end of the input.
    wmv = bytearray(c.read("av_wmv2.wmv"))
    fp = wmv.find(FILE_PROPERTIES_GUID)
    struct.pack_into("<I", wmv, fp + 88, struct.unpack_from("<I", wmv, fp + 88)[0] | 1)
    p = c.fixture("broadcast.wmv", bytes(wmv))
    full = c.listing("payloads", c.path("av_wmv2.wmv"))
    c.check(c.listing("payloads", p) == full, "broadcast copy: the same payloads")
    doc = json.loads(c.run("info", p, "--json").text)
    c.check(doc["file"]["broadcast"] is True, "broadcast copy: info says broadcast")
    cut = AsfFacts(bytes(wmv)).packet_offset(30) + 1000
    r = c.run("payloads", c.fixture("broadcast_cut.wmv", bytes(wmv[:cut])), "--jsonl")
    lines = [l for l in r.text.splitlines() if '"complete":false' not in l]
    c.check(r.returncode == 0 and r.err == "", "cut broadcast copy: exit %d %r" % (r.returncode, r.err))
    c.check(len(lines) > 0 and lines == full[: len(lines)] and json.loads(lines[-1])["packet"] >= 29,
            "cut broadcast copy: the payloads up to the cut")

    # The text listing has one line per payload after its heading.
    r = c.run("payloads", c.path("av_wmv2.wmv"))
    c.check(r.returncode == 0 and len(r.text.splitlines()) == 1 + len(c.listing("payloads", c.path("av_wmv2.wmv"))),
            "payloads text: one line per payload")


def compare_objects(c, name, got_lines, label):
    got = per_stream(json.loads(l) for l in got_lines)
    want = per_stream(c.reference(name))
    c.check(sorted(got) == sorted(want), "%s %s: streams %r, want %r" % (label, name, sorted(got), sorted(want)))
    types = AsfFacts(c.read(name)).streams
    fields = ["pts", "size", "crc32"] + (["media_object"] if name == "extensions_espo.asf" else [])
    for s in want:
        # The reference's times are the stored milliseconds.
        g = [dict(o, pts=o["pts_stored_ms"]) for o in got.get(s, [])]
        w = want[s]
        if not c.check(len(g) == len(w), "%s %s stream %d: %d objects, want %d" % (label, name, s, len(g), len(w))):
            continue
        # The reference marks every audio frame as a key frame; keys are
        # compared for video only.
        f = fields + (["key"] if types.get(s) == "video" else [])
        for i, (a, b) in enumerate(zip(g, w)):
            if not c.check(all(a[k] == b[k] for k in f) and a["complete"] is True,
                           "%s %s stream %d object %d: %r, want %r" % (label, name, s, i, a, b)):
                break


def group_objects(c):
    for name in FILES:
        compare_objects(c, name, c.listing("objects", c.path(name)), "objects")
    r = c.run("objects", c.path("av_wmv2.wmv"))
    c.check(r.returncode == 0 and "incomplete" not in r.text, "objects text: all complete")


def extract(c, name, stream, *extra):
    out = os.path.join(c.tmp, "%s.%d.raw" % (name, stream))
    r = c.run("extract", c.path(name), "--stream", str(stream), "-o", out, "--force", *extra)
    c.check(r.returncode == 0, "extract %s stream %d: exit %d %s" % (name, stream, r.returncode, r.err))
    with open(out, "rb") as f:
        return f.read(), r


def group_extract(c):
    for name in FILES:
        for stream, objects in per_stream(c.reference(name)).items():
            data, r = extract(c, name, stream, "--raw")
            sizes = [o["size"] for o in objects]
            c.check(len(data) == sum(sizes), "extract %s %d: %d bytes, want %d" % (name, stream, len(data), sum(sizes)))
            # Cut at the reference's object sizes, every piece has its CRC.
            at, bad = 0, 0
            for o in objects:
                piece = data[at : at + o["size"]]
                at += o["size"]
                bad += "%08x" % zlib.crc32(piece) != o["crc32"]
            c.check(bad == 0, "extract %s %d: %d objects with the wrong CRC" % (name, stream, bad))
            c.check("%d media objects" % len(objects) in r.text, "extract %s %d: summary %r" % (name, stream, r.text))
    # The PCM streams of extensions_espo.asf: a WAV header, then the same
    # bytes; the sizes in the header are those of the file.
    for stream, objects in per_stream(c.reference("extensions_espo.asf")).items():
        if AsfFacts(c.read("extensions_espo.asf")).streams[stream] != "audio":
            continue
        raw, _ = extract(c, "extensions_espo.asf", stream, "--raw")
        data, r = extract(c, "extensions_espo.asf", stream)
        riff, data_size = struct.unpack_from("<I", data, 4)[0], struct.unpack_from("<I", data, 40)[0]
        c.check(data[:4] == b"RIFF" and data[8:16] == b"WAVEfmt " and data[36:40] == b"data" and
                data[44:] == raw and riff == len(data) - 8 and data_size == len(raw) and "as WAV" in r.text,
                "extract extensions_espo %d: a WAV header, then the media objects" % stream)
    # To standard output, the same bytes.
    data, _ = extract(c, "av_wmv2.wmv", 1, "--raw")
    r = c.run("extract", c.path("av_wmv2.wmv"), "--stream", "1", "-o", "-", "--raw")
    c.check(r.returncode == 0 and r.stdout == data, "extract -o - writes the same bytes to stdout")


def group_extract_ffmpeg(c):
    ffmpeg = shutil.which("ffmpeg")
    if ffmpeg is None:
        print("SKIP: ffmpeg is not installed; extract is not compared with ffmpeg's output")
        return SKIP
    # Files with one audio stream: ffmpeg's copy of it, as raw data.
    for name, stream in [("audio_wmav2.asf", 1), ("av_wmv2.wmv", 2), ("audio_noec_padded.asf", 1)]:
        ours, _ = extract(c, name, stream, "--raw")
        r = subprocess.run([ffmpeg, "-v", "error", "-i", c.path(name), "-map", "0:a", "-c", "copy", "-f", "data", "-"],
                           stdout=subprocess.PIPE, stderr=subprocess.PIPE, timeout=120)
        c.check(r.returncode == 0 and len(r.stdout) > 0, "ffmpeg on %s: %s" % (name, r.stderr[-500:]))
        c.check(ours == r.stdout, "extract %s %d: %d bytes differ from ffmpeg's %d" % (name, stream, len(ours), len(r.stdout)))
    return 0


def with_index_object(data):
    """A copy with an Index Object between the data and the Simple Index:
    one entry per second, two specifiers (stream 1 by cleanpoints, stream 2
    by packets), one block; and its entries as (offset, offset) pairs from
    the block positions 0 and one packet."""
    facts = AsfFacts(data)
    end = facts.header_size + facts.data_size
    entries = [(0, 0), (3 * facts.max_packet, 2 * facts.max_packet), (9 * facts.max_packet, 7 * facts.max_packet)]
    body = struct.pack("<IHI", 1000, 2, 1) + struct.pack("<HHHH", 1, 3, 2, 1)
    body += struct.pack("<IQQ", len(entries), 0, facts.max_packet)
    body += b"".join(struct.pack("<II", a, b) for a, b in entries)
    index_object = guid("D6E229D3-35DA-11D1-9034-00A0C90349BE") + struct.pack("<Q", 24 + len(body)) + body
    return data[:end] + index_object + data[end:], entries


def group_index(c):
    for name in FILES:
        facts = AsfFacts(c.read(name))
        si = facts.simple_index()
        lines = [json.loads(l) for l in c.listing("index", c.path(name))]
        heads = [l for l in lines if l["record"] == "simple_index"]
        lines = [l for l in lines if l["record"] == "simple_index_entry"]
        if si is None:
            c.check(lines == [], "%s: no index, no lines" % name)
            r = c.run("index", c.path(name))
            c.check(r.returncode == 0 and "no Simple Index Object" in r.text, "%s: index text says there is none" % name)
            continue
        interval, entries = si
        c.check(len(lines) == len(entries), "%s: %d index lines, want %d" % (name, len(lines), len(entries)))
        c.check([l["entry"] for l in lines] == list(range(len(entries))), "%s: entries numbered" % name)
        c.check([(l["packet"], l["packet_count"]) for l in lines] == entries, "%s: index entries" % name)
        c.check(heads == [{"record": "simple_index", "time_interval": interval / 1e7, "time_interval_100ns": interval,
                           "entries": len(entries)}], "%s: the index's head: %r" % (name, heads))
        preroll = facts.preroll * 10000
        c.check([l["time_stored_100ns"] for l in lines] == [k * interval for k in range(len(entries))] and
                [l["time"] for l in lines] == [max(0, k * interval - preroll) / 1e7 for k in range(len(entries))],
                "%s: entry times, less the preroll" % name)
        numbers = [l["packet"] for l in lines]
        c.check(numbers == sorted(numbers) and numbers[-1] < facts.total_packets, "%s: packet numbers monotonic" % name)
        for size in ["1", "5"]:
            c.check(c.listing("index", c.path(name), "--buffer-size", size) == c.listing("index", c.path(name)),
                    "%s: index with --buffer-size %s" % (name, size))
    c.check(len(c.listing("index", c.path("av_wmv2.wmv"))) > 0, "av_wmv2.wmv has a simple index")

    # A broadcast file whose Data Object states its size: its index is read.
    wmv = bytearray(c.read("av_wmv2.wmv"))
    fp = wmv.find(FILE_PROPERTIES_GUID)
    struct.pack_into("<I", wmv, fp + 88, struct.unpack_from("<I", wmv, fp + 88)[0] | 1)
    p = c.fixture("broadcast_indexed.wmv", bytes(wmv))
    r = c.run("index", p, "--jsonl")
    c.check(r.returncode == 0 and r.text.splitlines() == c.listing("index", c.path("av_wmv2.wmv")),
            "broadcast file with a sized Data Object: its index: %d %r" % (r.returncode, r.err))
    doc = json.loads(c.run("info", p, "--json").text)
    c.check(doc["simple_index"]["present"] is True and doc["after_data_known"] is True, "broadcast, sized: info finds the index")
    # Read whole, none of its objects is at a cut.
    objects = [json.loads(l) for l in c.listing("objects", p)]
    c.check(objects and not any(o["at_cut"] for o in objects), "a whole broadcast file: no object at a cut")

    # An Index Object between the data and the Simple Index: two
    # specifiers, one block, an entry per second.
    data = c.read("av_wmv2.wmv")
    facts = AsfFacts(data)
    with_index, entries = with_index_object(data)
    p = c.fixture("index_object.wmv", with_index)
    r = c.run("index", p, "--jsonl")
    recs = [json.loads(l) for l in r.text.splitlines()]
    head = [x for x in recs if x["record"] == "index_object"]
    got = [(x["entry"], x["packets"], x["time_stored_100ns"]) for x in recs if x["record"] == "index_object_entry"]
    want = [(i, [a // facts.max_packet, (b + facts.max_packet) // facts.max_packet], i * 10000000) for i, (a, b) in enumerate(entries)]
    c.check(r.returncode == 0 and len(head) == 1 and head[0]["time_interval"] == 1.0 and
            [(x["stream"], x["type"]) for x in head[0]["specifiers"]] == [(1, 3), (2, 1)] and got == want,
            "the Index Object: %d %r %r, want %r" % (r.returncode, head, got, want))
    c.check([x for x in recs if x["record"].startswith("simple_index")] == [json.loads(l) for l in c.listing("index", c.path("av_wmv2.wmv"))],
            "the Simple Index after it is read too")
    t = c.run("index", p)
    c.check(t.returncode == 0 and "Index Object: one entry every 0:00:01.000" in t.text, "the Index Object in text: %r" % t.text[-300:])
    c.check(c.listing("payloads", p) == c.listing("payloads", c.path("av_wmv2.wmv")), "the Index Object changes no payload")


def group_from_packet(c):
    for name in FILES:
        facts = AsfFacts(c.read(name))
        full = c.listing("payloads", c.path(name))
        n = facts.total_packets
        for start in sorted({0, 1, n // 2, n - 1}):
            tail = c.listing("payloads", c.path(name), "--from-packet", str(start))
            want = [l for l in full if json.loads(l)["packet"] >= start]
            c.check(tail == want, "%s --from-packet %d: %d lines, want %d" % (name, start, len(tail), len(want)))
        # Past the last packet: a usage error that says how many there are.
        for start in [n, n + 3, 2**32 - 1]:
            r = c.run("payloads", c.path(name), "--from-packet", str(start))
            c.check(r.returncode == 2 and r.stdout == b"" and ("has %d data packets" % n) in r.err,
                    "%s --from-packet %d: exit %d %r" % (name, start, r.returncode, r.err))
    # Seeking combined with one-byte buffers.
    name = "av_wmv2.wmv"
    full = c.listing("payloads", c.path(name))
    tail = c.listing("payloads", c.path(name), "--from-packet", "33", "--buffer-size", "1")
    c.check(tail == [l for l in full if json.loads(l)["packet"] >= 33], "av_wmv2 --from-packet 33 --buffer-size 1")


def group_buffer_sizes(c):
    for name in FILES:
        for command in ["payloads", "objects"]:
            base = c.listing(command, c.path(name))
            for size in ["1", "188", "65536", "3000000"]:
                c.check(c.listing(command, c.path(name), "--buffer-size", size) == base,
                        "%s %s --buffer-size %s differs from the default" % (command, name, size))


def sentences(err):
    """The tool's own lines on stderr (the demuxer's diagnostic lines aside)."""
    return [l for l in err.splitlines() if l.startswith("asfdemux: ")]


def diagnostics(err):
    """The demuxer's diagnostic lines on stderr."""
    return [l for l in err.splitlines() if re.match(r"\[\w+:\d+\]ASSERT\(", l)]


def offsets_named(err):
    """Every file offset the tool's sentences name."""
    return [int(n) for l in sentences(err) for n in re.findall(r"\boffset (\d+)\b", l)]


def group_bad_input(c):
    wmv = c.read("av_wmv2.wmv")
    facts = AsfFacts(wmv)

    # Truncated inside a packet: what was parsed is printed, then where it ends.
    cut = facts.packet_offset(30) + 1000
    p = c.fixture("truncated.wmv", wmv[:cut])
    full = c.listing("payloads", c.path("av_wmv2.wmv"))
    for size in ["1", "188", "65536"]:
        r = c.run("payloads", p, "--jsonl", "--buffer-size", size)
        c.check(r.returncode == 1, "truncated (buffer %s): exit %d" % (size, r.returncode))
        c.check(cut in offsets_named(r.err) and "packet 30" in r.err, "truncated: sentence names offset %d: %r" % (cut, r.err))
        lines = [l for l in data_lines(r.text) if '"complete":false' not in l]
        c.check(lines == full[: len(lines)], "truncated: lines are the start of the full listing")
        c.check(all(l in lines for l in full if json.loads(l)["packet"] < 30), "truncated: every earlier payload printed")
    for command in ["objects", "info", "index"]:
        r = c.run(command, p)
        c.check(r.returncode == 1 and cut in offsets_named(r.err) and len(sentences(r.err)) == 1,
                "truncated %s: exit %d %r" % (command, r.returncode, r.err))
        # The index lies after the missing data: nothing to print there.
        c.check((len(r.stdout) > 0) == (command != "index"), "truncated %s: what was parsed is printed" % command)
    # Truncated inside the header, and inside the index after the data.
    r = c.run("payloads", c.fixture("cut_header.wmv", wmv[:300]))
    c.check(r.returncode == 1 and 300 in offsets_named(r.err) and "Header Object" in r.err, "cut header: %r" % r.err)
    p = c.fixture("cut_index.wmv", wmv[:-10])
    r = c.run("payloads", p, "--jsonl")
    c.check(r.returncode == 1 and "ASF_Simple_Index_Object" in r.err and len(wmv) - 10 in offsets_named(r.err),
            "cut index: %d %r" % (r.returncode, r.err))
    c.check(data_lines(r.text) == full, "cut index: all payloads printed")
    r = c.run("index", p)
    c.check(r.returncode == 1 and "ASF_Simple_Index_Object" in r.err, "cut index, index command: %r" % r.err)

    # A corrupted Header Object GUID.
    bad = bytearray(wmv)
    bad[3] ^= 0xFF
    p = c.fixture("bad_guid.wmv", bytes(bad))
    for command in ["info", "payloads", "objects", "index"]:
        r = c.run(command, p)
        c.check(r.returncode == 1 and "not an ASF file" in r.err and 0 in offsets_named(r.err),
                "bad GUID %s: %d %r" % (command, r.returncode, r.err))
        c.check(r.stdout == b"", "bad GUID %s: nothing printed" % command)

    # A Header Object the demuxer rejects: a File Properties Object too short
    # for its fields (every packet is read with them). What was read is
    # still shown.
    bad = bytearray(wmv)
    fp = wmv.find(FILE_PROPERTIES_GUID)
    struct.pack_into("<Q", bad, fp + 16, 100)
    p = c.fixture("bad_header.wmv", bytes(bad))
    r = c.run("info", p)
    c.check(r.returncode == 1 and "Header Object" in r.err and "ASSERT(" in r.err and "failed" in r.err,
            "rejected header: %d %r" % (r.returncode, r.err))
    c.check(r.text.startswith("File "), "rejected header: info printed what was read")
    # Told in words: the object, the byte in it, what the check means, its
    # identifier; in JSON the document says it is partial, with the fault.
    # The last field, the Maximum Bitrate at bytes 100 to 103, does not fit:
    # the fault lies at the last byte read, byte 99.
    last_at = fp + 99
    c.check(("file offset %d (byte 99 of the ASF_File_Properties_Object at offset %d)" % (last_at, fp)) in r.err and
            "runs past its object" in r.err and
            "ASF_DEMUX_CHECK_FIELD_IN_OBJECT" in r.err, "rejected header in words: %r" % r.err)
    doc = json.loads(c.run("info", p, "--json").text)
    c.check(doc["header_complete"] is False and [(f["check"], f["offset"], f["packet"], f["next"]) for f in doc["faults"]] ==
            [("ASF_DEMUX_CHECK_FIELD_IN_OBJECT", last_at, None, "phase_failed")],
            "rejected header in JSON: %r %r" % (doc["header_complete"], doc["faults"]))

    # A header object the demuxer passes over: a Stream Properties flag bit
    # that must be 0 costs that stream's object, told as it happens. The
    # rest of the header is read, the other stream plays as in the clean
    # file, and each payload of the stream no object declares is passed
    # over with a fault of its own; exit 1.
    bad = bytearray(wmv)
    sp = wmv.find(STREAM_PROPERTIES_GUID)
    lost = wmv[sp + 72] & 0x7F
    bad[sp + 72] |= 0x80
    p = c.fixture("skipped_header_object.wmv", bytes(bad))
    flags_at = sp + 73  # the last byte of the Flags field
    r = c.run("info", p, "--json")
    doc = json.loads(r.text)
    c.check(r.returncode == 1 and doc["header_complete"] is True and
            [(f["check"], f["offset"], f["next"]) for f in doc["faults"][:1]] ==
            [("ASF_DEMUX_CHECK_STREAM_PROPERTIES_FLAGS", flags_at, "object_skipped")] and
            [s["number"] for s in doc["streams"]] == [n for n in (1, 2) if n != lost],
            "passed-over header object, info: %d %r %r" % (r.returncode, doc["faults"][:2], doc["streams"]))
    r = c.run("payloads", p, "--jsonl")
    want = [l for l in c.listing("payloads", c.path("av_wmv2.wmv")) if json.loads(l).get("stream") != lost]
    faults = fault_records(r.text)
    c.check(r.returncode == 1 and data_lines(r.text) == want and
            ("file offset %d (byte 73 of the ASF_Stream_Properties_Object at offset %d)" % (flags_at, sp)) in r.err and
            "the object was passed over" in r.err and
            faults[0]["next"] == "object_skipped" and len(faults) > 1 and
            all((f["check"], f["next"]) == ("ASF_DEMUX_CHECK_PAYLOAD_STREAM_DECLARED", "payload_skipped")
                for f in faults[1:]),
            "passed-over header object, payloads: %d %r" % (r.returncode, r.err[:600]))
    r = c.run("payloads", p, "--strict")
    c.check(r.returncode == 1 and r.stdout == b"" and "ASF_DEMUX_CHECK_STREAM_PROPERTIES_FLAGS" in r.err,
            "passed-over header object, strict: %d %r" % (r.returncode, r.err[:600]))

    # An advisory check in the header (a BITMAPINFOHEADER that says it is
    # shorter than 40 bytes): the library reads on, so does the tool: a
    # warning, exit 0, the same payloads.
    bad = bytearray(wmv)
    video_sp = [m.start() for m in re.finditer(re.escape(STREAM_PROPERTIES_GUID), wmv)
                if wmv[m.start() + 24 : m.start() + 40] == VIDEO_MEDIA_GUID][0]
    struct.pack_into("<I", bad, video_sp + 78 + 11, 36)
    p = c.fixture("advisory.wmv", bytes(bad))
    for command in ["info", "payloads", "objects"]:
        r = c.run(command, p, "--jsonl")
        want = c.listing(command, c.path("av_wmv2.wmv")) if command != "info" else None
        lines = data_lines(r.text)
        faults = fault_records(r.text) if command != "info" else json.loads(r.text)["faults"]
        c.check(r.returncode == 0 and "warning: " in r.err and "ASF_DEMUX_CHECK_VIDEO_FORMAT_DATA_SIZE" in r.err and
                [(f["check"], f["next"]) for f in faults] == [("ASF_DEMUX_CHECK_VIDEO_FORMAT_DATA_SIZE", "goes_on")] and
                (want is None or lines == want), "advisory check, %s: %d %r %r" % (command, r.returncode, r.err, faults))

    # A corrupted packet: the first byte of packet 5 of audio_wmav2 (0x82)
    # becomes 0x80, which a check refuses at exactly that byte.
    wma = c.read("audio_wmav2.asf")
    wf = AsfFacts(wma)
    at = wf.packet_offset(5)
    c.check(wma[at] == 0x82, "audio_wmav2 packet 5 starts with 0x82")
    bad = bytearray(wma)
    bad[at] = 0x80
    p = c.fixture("bad_packet.asf", bytes(bad))
    full = c.listing("payloads", c.path("audio_wmav2.asf"))
    before = [l for l in full if json.loads(l)["packet"] < 5]
    others = [l for l in full if json.loads(l)["packet"] != 5]
    for size in ["1", "188", "65536"]:
        # By default the demuxer goes on at the next packet: everything but
        # packet 5 is printed, and the failure is told with its offset.
        r = c.run("payloads", p, "--jsonl", "--buffer-size", size)
        c.check(r.returncode == 1, "bad packet (buffer %s): exit %d" % (size, r.returncode))
        c.check(offsets_named(r.err) == [at] and "packet 5" in r.err and "[asf_data:" in r.err,
                "bad packet (buffer %s): sentence names offset %d: %r" % (size, at, r.err))
        c.check(data_lines(r.text) == others, "bad packet (buffer %s): every other packet's payloads are printed" % size)
        # --strict stops there.
        r = c.run("payloads", p, "--jsonl", "--buffer-size", size, "--strict")
        c.check(r.returncode == 1, "bad packet --strict (buffer %s): exit %d" % (size, r.returncode))
        c.check(offsets_named(r.err) == [at] and "packet 5" in r.err and "[asf_data:" in r.err,
                "bad packet --strict (buffer %s): sentence names offset %d: %r" % (size, at, r.err))
        c.check(data_lines(r.text) == before, "bad packet --strict (buffer %s): the payloads before it are printed" % size)
    r = c.run("objects", p, "--jsonl", "--strict")
    c.check(r.returncode == 1 and offsets_named(r.err) == [at], "bad packet, objects: %r" % r.err)
    got = [json.loads(l) for l in data_lines(r.text)]
    c.check(len(got) > 0 and all(o["complete"] or o is got[-1] for o in got), "bad packet, objects printed before it")

    # Random bytes, and a valid header followed by random bytes, for every
    # command: exit 1, never a crash.
    rng = random.Random(20240601)
    noise = bytes(rng.getrandbits(8) for _ in range(20000))
    junk = c.fixture("random.bin", noise)
    tail = c.fixture("header_then_random.wmv", wmv[: facts.header_size] + noise)
    out = os.path.join(c.tmp, "x.raw")
    for p in [junk, tail]:
        for args in [["info", p], ["payloads", p], ["objects", p, "--buffer-size", "1"], ["index", p],
                     ["extract", p, "--stream", "1", "-o", out, "--force"]]:
            r = c.run(*args)
            c.no_crash(r, " ".join(args))
            c.check(r.returncode == 1 and len(sentences(r.err)) == 1 and offsets_named(r.err), "%s: exit %d %r" % (args, r.returncode, r.err[-300:]))
    r = c.run("info", c.fixture("empty.asf", b""))
    c.check(r.returncode == 1 and "empty" in r.err, "empty file: %d %r" % (r.returncode, r.err))

    # Bytes of a real file changed at random: whatever happens, no crash, and
    # a failure is explained by one sentence.
    for i in range(40):
        bad = bytearray(wmv)
        for _ in range(rng.randint(1, 8)):
            bad[rng.randrange(len(bad))] = rng.getrandbits(8)
        p = c.fixture("mutant.wmv", bytes(bad))
        for command in ["payloads", "objects", "info"]:
            r = c.run(command, p)
            c.no_crash(r, "mutant %d %s" % (i, command))
            if r.returncode == 1:
                # One sentence per failed check (the demuxer goes on after
                # one in a packet), one more when the file also ends early;
                # each names a file offset.
                told, checks = sentences(r.err), diagnostics(r.err)
                c.check(max(1, len(checks)) <= len(told) <= len(checks) + 1 and
                        all(re.search(r"\boffset \d+\b", l) for l in told),
                        "mutant %d %s: a sentence with an offset per failure: %r" % (i, command, r.err[-600:]))
            r = c.run(command, p, "--strict")
            c.no_crash(r, "mutant %d %s --strict" % (i, command))
            if r.returncode == 1:
                c.check(len(sentences(r.err)) == 1 and offsets_named(r.err) and len(diagnostics(r.err)) <= 1,
                        "mutant %d %s --strict: one sentence with an offset: %r" % (i, command, r.err[-300:]))


def damage_packet(data, facts, n):
    """A copy with the first byte of packet n changed so that the demuxer
    rejects the packet at that byte: with error correction data, its length
    becomes 0; without, the flag that says it is present is set."""
    bad = bytearray(data)
    at = facts.packet_offset(n)
    bad[at] = bad[at] & ~0x02 if bad[at] & 0x80 else bad[at] | 0x80
    return bytes(bad), at


def group_damaged(c):
    # Damaged copies of every corpus file: one packet in the middle (and, in
    # av_wmv2.wmv, packets 3 and 47) made unreadable.
    cases = [(name, [AsfFacts(c.read(name)).total_packets // 2]) for name in FILES]
    cases.append(("av_wmv2.wmv", [3, 47]))
    for name, lost in cases:
        data = c.read(name)
        facts = AsfFacts(data)
        bad, offsets = data, []
        for n in lost:
            bad, at = damage_packet(bad, facts, n)
            offsets.append(at)
        p = c.fixture("damaged_" + name, bad)
        what = "%s, packets %r damaged" % (name, lost)
        full = c.listing("payloads", c.path(name))
        others = [l for l in full if json.loads(l)["packet"] not in lost]
        for size in ["1", "188", "65536"]:
            r = c.run("payloads", p, "--jsonl", "--buffer-size", size)
            c.check(r.returncode == 1 and data_lines(r.text) == others,
                    "%s (buffer %s): exit %d, every other packet's payloads" % (what, size, r.returncode))
            c.check(offsets_named(r.err) == offsets and len(diagnostics(r.err)) == len(lost),
                    "%s (buffer %s): each failure told with its offset %r: %r" % (what, size, offsets, r.err))
            # The same faults as records where they happen: offset, packet,
            # the packet abandoned; the check named as the line's.
            faults = fault_records(r.text)
            c.check([(f["offset"], f["packet"], f["next"]) for f in faults] == [(o, n, "packet_abandoned") for o, n in zip(offsets, lost)] and
                    all(f["check"].startswith("ASF_DEMUX_CHECK_") and "[%s:%d]ASSERT(%s) fails !" % (f["unit"], f["line"], f["condition"]) in r.err
                        for f in faults),
                    "%s (buffer %s): fault records %r" % (what, size, faults))
        # Objects: each one listed complete and not at a cut is one of the
        # reference's; the damage shows as objects incomplete or at a cut.
        r = c.run("objects", p, "--jsonl")
        c.check(r.returncode == 1 and offsets_named(r.err) == offsets, "%s objects: %d %r" % (what, r.returncode, r.err))
        ref = {}
        for o in c.reference(name):
            ref.setdefault((o["stream"], o["pts"]), []).append((o["size"], o["crc32"]))
        got = [o for o in c.jsonl(r, what) if o["record"] == "object"]
        whole = [o for o in got if o["complete"] and not o.get("at_cut")]
        strays = [o for o in whole if (o["size"], o["crc32"]) not in ref.get((o["stream"], o["pts_stored_ms"]), [])]
        c.check(strays == [], "%s objects: listed whole but not in the reference: %r" % (what, strays[:3]))
        if name == "av_wmv2.wmv":
            # Video objects span packets: one lost in the middle leaves a gap.
            c.check(any(not o["complete"] for o in got), "%s objects: a gap makes an object incomplete" % what)
        # At most the objects of about two packets per damaged one are lost.
        floor = len(c.reference(name)) * (1 - 2.0 * len(lost) / facts.total_packets) - 2 * len(lost)
        c.check(len(whole) < len(got) and len(whole) >= floor,
                "%s objects: %d whole of %d listed, %d in the reference" % (what, len(whole), len(got), len(c.reference(name))))
        # extract writes every listed object of the stream; --strict stops at
        # the first damaged packet.
        stream = sorted(facts.streams)[0]
        listed = sum(o["size"] for o in got if o["stream"] == stream)
        delivered = sum(json.loads(l)["size"] for l in others if json.loads(l)["stream"] == stream)
        out = os.path.join(c.tmp, "damaged.raw")
        r = c.run("extract", p, "--stream", str(stream), "-o", out, "--raw", "--force")
        size = os.path.getsize(out) if os.path.exists(out) else -1
        c.check(r.returncode == 1 and size == listed and size >= delivered,
                "%s extract %d: exit %d, %d bytes, %d listed, %d delivered" % (what, stream, r.returncode, size, listed, delivered))
        r = c.run("extract", p, "--stream", str(stream), "-o", out, "--raw", "--strict", "--force")
        strict_size = os.path.getsize(out)
        c.check(r.returncode == 1 and strict_size < size and offsets_named(r.err) == offsets[:1],
                "%s extract --strict: exit %d, %d bytes (%d without) %r" % (what, r.returncode, strict_size, size, r.err))

    # Cut at a packet boundary: the objects before the cut are complete; one
    # still open at the cut is at the cut, and incomplete when its bytes
    # fall short of its Media Object Size (the rest of it lies after the cut).
    wmv = c.read("av_wmv2.wmv")
    facts = AsfFacts(wmv)
    full = [json.loads(l) for l in c.listing("objects", c.path("av_wmv2.wmv"))]
    p = c.fixture("cut_boundary.wmv", wmv[: facts.packet_offset(30)])
    r = c.run("objects", p, "--jsonl")
    got = [o for o in c.jsonl(r, "cut at packet 30") if o["record"] == "object"]
    at_cut = [o for o in got if o.get("at_cut")]
    c.check(r.returncode == 1 and got and all(o["complete"] for o in got if not o.get("at_cut")),
            "cut at packet 30: all complete before the cut: %r" % [o for o in got if not o["complete"]][:3])
    c.check(0 < len(at_cut) <= len(facts.streams), "cut at packet 30: the open objects are at the cut: %r" % at_cut)
    whole = {(o["stream"], o["media_object"]): o["size"] for o in full}
    c.check(all(o["complete"] == (o["size"] == whole[(o["stream"], o["media_object"])]) for o in at_cut) and
            any(not o["complete"] for o in at_cut),
            "cut at packet 30: an object cut short is incomplete: %r" % at_cut)
    before = [o for o in got if not o.get("at_cut")]
    c.check(all(o in full for o in before), "cut at packet 30: the objects before the cut are the full listing's")
    # Cut inside the index: every packet is there, every object whole.
    r = c.run("objects", c.fixture("cut_index.wmv", wmv[:-10]), "--jsonl")
    c.check(r.returncode == 1 and c.jsonl(r, "cut index") == full, "cut index: the objects are the full listing's")


def run_on_terminal(c, args, stdout_on_terminal, stdin_data=None):
    """Runs the tool with standard error (and standard output, when asked) on
    a pseudo-terminal, and stdin_data in a pipe on its standard input when
    given; returns what the terminal received, and stdout."""
    import pty
    import threading
    master, slave = pty.openpty()
    env = dict(os.environ, ASFDEMUX_PROGRESS_DELAY="0")
    p = subprocess.Popen([c.tool, *args], stdin=subprocess.DEVNULL if stdin_data is None else subprocess.PIPE,
                         stderr=slave, stdout=slave if stdout_on_terminal else subprocess.PIPE, env=env)
    os.close(slave)
    if stdin_data is not None:
        def feed():
            try:
                p.stdin.write(stdin_data)
                p.stdin.close()
            except BrokenPipeError:
                pass
        threading.Thread(target=feed).start()
    seen = b""
    while True:
        try:
            chunk = os.read(master, 65536)
        except OSError:  # the other end closed
            break
        if not chunk:
            break
        seen += chunk
    out = p.stdout.read() if p.stdout else b""
    p.wait(timeout=240)
    os.close(master)
    return seen.decode("utf-8", "replace").replace("\r\n", "\n"), out, p.returncode


def group_terminal(c):
    wma = c.read("audio_wmav2.asf")
    bad, at = damage_packet(wma, AsfFacts(wma), 5)
    p = c.fixture("terminal.asf", bad)
    # Standard output elsewhere: the progress line shows, and every message
    # starts on a line of its own (the progress line cleared first).
    seen, out, rc = run_on_terminal(c, ["payloads", p, "--buffer-size", "1"], False)
    c.check(rc == 1 and re.search(r"% \([0-9.]+ of [0-9.]+ MiB\)", seen), "progress shown on the terminal: %d %r" % (rc, seen[-300:]))
    # From a pipe, whose length is not known: the mebibytes read.
    seen, _, rc = run_on_terminal(c, ["payloads", "-", "--buffer-size", "1"], False, bad)
    c.check(rc == 1 and re.search(r"asfdemux: [0-9.]+ MiB read", seen), "progress from a pipe: %d %r" % (rc, seen[-300:]))
    clear = "\r\x1b[K"
    for line in seen.split("\n"):
        last = line.split(clear)[-1]
        c.check(last == "" or last.startswith("[asf_data:") or last.startswith("asfdemux: ") and "% (" not in last,
                "a message shares its line with the progress line: %r" % line[-200:])
    c.check(out.decode().splitlines()[1:] == [l for l in c.run("payloads", p).text.splitlines()[1:]],
            "progress on the terminal: the listing is unchanged")
    # Standard output on the same terminal: no progress line at all.
    seen, _, rc = run_on_terminal(c, ["payloads", p, "--buffer-size", "1"], True)
    c.check(rc == 1 and "% (" not in seen and clear not in seen and "packet 5" in seen,
            "standard output on the terminal: no progress line: %r" % seen[-300:])


def run_piped(c, data, args, how="pipe"):
    """Runs the tool with data written into a pipe: on standard input
    (args name it "-" or /dev/stdin), or through a FIFO whose path replaces
    "FIFO" in args."""
    import threading
    if how == "fifo":
        fifo = os.path.join(c.tmp, "input.fifo")
        if not os.path.exists(fifo):
            os.mkfifo(fifo)

        def feed():
            with open(fifo, "wb") as f:
                try:
                    f.write(data)
                except BrokenPipeError:
                    pass

        t = threading.Thread(target=feed)
        t.start()
        r = subprocess.run([c.tool, *[fifo if a == "FIFO" else a for a in args]],
                           stdout=subprocess.PIPE, stderr=subprocess.PIPE, timeout=240)
        t.join()
    else:
        p = subprocess.Popen([c.tool, *args], stdin=subprocess.PIPE, stdout=subprocess.PIPE, stderr=subprocess.PIPE)
        out, err = p.communicate(data, timeout=240)
        r = subprocess.CompletedProcess(args, p.returncode, out, err)
    r.text = r.stdout.decode("utf-8", "replace")
    r.err = r.stderr.decode("utf-8", "replace")
    return r


def broadcast_copy(data):
    """A copy as a live broadcast is stored: the broadcast flag set, the sizes
    and counts it cannot know zero (the Data Object only its 50-byte head),
    nothing after the packets."""
    facts = AsfFacts(data)
    b = bytearray(data[: facts.first_packet + facts.total_packets * facts.max_packet])
    fp = b.find(FILE_PROPERTIES_GUID)
    struct.pack_into("<I", b, fp + 88, struct.unpack_from("<I", b, fp + 88)[0] | 1)
    struct.pack_into("<Q", b, fp + 40, 0)  # File Size
    struct.pack_into("<Q", b, fp + 56, 0)  # Data Packets Count
    struct.pack_into("<Q", b, facts.header_size + 16, 50)
    struct.pack_into("<Q", b, facts.header_size + 40, 0)
    return bytes(b)


def group_streams(c):
    def strip_place(doc):
        doc = dict(doc)
        doc.pop("path")
        doc.pop("size_on_disk")
        return doc

    for name in FILES:
        data = c.read(name)
        for command in ["payloads", "objects"]:
            want = c.listing(command, c.path(name))
            for how, arg in [("pipe", "-"), ("pipe", "/dev/stdin"), ("fifo", "FIFO")]:
                r = run_piped(c, data, [command, arg, "--jsonl"], how)
                c.check(r.returncode == 0 and r.text.splitlines() == want,
                        "%s %s from %s: exit %d, %d lines, want %d %s" % (command, name, arg, r.returncode,
                                                                        len(r.text.splitlines()), len(want), r.err[-300:]))
        r = run_piped(c, data, ["info", "-", "--json"])
        c.check(r.returncode == 0 and strip_place(json.loads(r.text)) == strip_place(json.loads(c.run("info", c.path(name), "--json").text)),
                "info %s from a pipe: the same document: %d %s" % (name, r.returncode, r.err[-300:]))
        r = run_piped(c, data, ["index", "-", "--jsonl"])
        c.check(r.returncode == 0 and r.text.splitlines() == c.listing("index", c.path(name)),
                "index %s from a pipe: %d %s" % (name, r.returncode, r.err[-300:]))
        stream = sorted(AsfFacts(data).streams)[0]
        r = run_piped(c, data, ["extract", "-", "--stream", str(stream), "-o", "-"])
        c.check(r.returncode == 0 and r.stdout == c.run("extract", c.path(name), "--stream", str(stream), "-o", "-").stdout,
                "extract %s from a pipe to stdout: %d %s" % (name, r.returncode, r.err[-300:]))
    data = c.read("av_wmv2.wmv")
    r = run_piped(c, data, ["payloads", "-", "--jsonl", "--from-packet", "40"])
    c.check(r.returncode == 0 and r.text.splitlines() == c.listing("payloads", c.path("av_wmv2.wmv"), "--from-packet", "40"),
            "payloads --from-packet 40 from a pipe: %d %s" % (r.returncode, r.err[-300:]))
    # A pipe cut inside a packet: what was read, then where it ends.
    cut = AsfFacts(data).packet_offset(30) + 1000
    r = run_piped(c, data[:cut], ["payloads", "-", "--jsonl"])
    c.check(r.returncode == 1 and cut in offsets_named(r.err) and
            data_lines(r.text) == c.run("payloads", c.fixture("cut_pipe.wmv", data[:cut]), "--jsonl").text.splitlines(),
            "cut pipe: %d %r" % (r.returncode, r.err))

    # A broadcast file: no declared size, no index; read from a file or a pipe
    # it gives the payloads of the original, info and index exit 0 and say
    # there is no index.
    b = broadcast_copy(data)
    p = c.fixture("live.wmv", b)
    full = c.listing("payloads", c.path("av_wmv2.wmv"))
    for how, arg in [("file", p), ("pipe", "-")]:
        run = (lambda *a: c.run(*a)) if how == "file" else (lambda *a: run_piped(c, b, list(a)))
        r = run("payloads", arg, "--jsonl")
        c.check(r.returncode == 0 and r.text.splitlines() == full, "broadcast %s payloads: %d %s" % (how, r.returncode, r.err))
        r = run("info", arg, "--json")
        doc = json.loads(r.text) if r.returncode == 0 else {}
        # What it does not state is null, and named; what follows its
        # packets cannot be found.
        c.check(r.returncode == 0 and r.err == "" and doc["file"]["broadcast"] is True and
                doc["simple_index"]["present"] is False and doc["after_data_known"] is False and
                doc["file"]["file_size"] is None and doc["file"]["play_duration"] is None and
                doc["file"]["not_stated"] == ["file_size", "data_packets_count", "play_duration", "send_duration"],
                "broadcast %s info --json: %d %r %r" % (how, r.returncode, doc.get("file"), r.err))
        r = run("info", arg)
        c.check(r.returncode == 0 and r.err == "" and re.search(r"file size\s+not stated \(a broadcast file\)", r.text) and
                re.search(r"objects\s+not known \(the Data Object of this broadcast file states no size\)", r.text),
                "broadcast %s info: %d %r" % (how, r.returncode, r.err))
        r = run("index", arg)
        c.check(r.returncode == 0 and r.err == "" and "this broadcast file states no size" in r.text,
                "broadcast %s index: %d %r %r" % (how, r.returncode, r.text, r.err))
        r = run("index", arg, "--jsonl")
        c.check(r.returncode == 0 and r.stdout == b"", "broadcast %s index --jsonl: %d %r" % (how, r.returncode, r.text))


def ffmpeg_make(c, ffmpeg, name, args):
    """A file made by ffmpeg's asf muxer in the temporary directory, or None
    when this ffmpeg cannot make it (an encoder it lacks)."""
    out = os.path.join(c.tmp, name)
    r = subprocess.run([ffmpeg, "-v", "error", "-y", *args, out], stdout=subprocess.PIPE, stderr=subprocess.PIPE,
                       timeout=120)
    if r.returncode != 0:
        print("note: ffmpeg cannot make %s here: %s" % (name, r.stderr.decode()[-200:]))
        return None
    return out


def decoded(ffmpeg, path, kind, fmt=None):
    """(exit status, stderr, what ffmpeg decodes from path): each video
    frame's hash, or the hash of all the audio samples."""
    args = [ffmpeg, "-v", "error"] + (["-f", fmt] if fmt else []) + ["-i", path, "-map", "0:%s:0" % kind]
    args += ["-f", "framemd5", "-"] if kind == "v" else ["-f", "md5", "-"]
    r = subprocess.run(args, stdout=subprocess.PIPE, stderr=subprocess.PIPE, timeout=120)
    lines = [l for l in r.stdout.decode().splitlines() if l and not l.startswith("#")]
    return r.returncode, r.stderr.decode(), [l.split(",")[-1].strip() for l in lines]


def group_ffmpeg_files(c):
    ffmpeg, ffprobe = shutil.which("ffmpeg"), shutil.which("ffprobe")
    if ffmpeg is None or ffprobe is None:
        print("SKIP: ffmpeg or ffprobe is not installed")
        return SKIP
    meta = os.path.join(c.tmp, "meta.txt")
    with open(meta, "w", encoding="utf-8") as f:
        f.write(";FFMETADATA1\ntitle=A Title\nartist=The Author\ncopyright=(c) 2024 Someone\n"
                "comment=Caf\u00e9 \u2014 a comment\ngenre=Rock\nyear=2020\n"
                "[CHAPTER]\nTIMEBASE=1/1000\nSTART=0\nEND=1200\ntitle=Intro\n"
                "[CHAPTER]\nTIMEBASE=1/1000\nSTART=1200\nEND=3000\ntitle=Second part\n")
    src_v = ["-f", "lavfi", "-i", "testsrc=size=96x64:rate=10"]
    src_a = ["-f", "lavfi", "-i", "sine=frequency=440:sample_rate=8000"]
    tagged = ffmpeg_make(c, ffmpeg, "tagged.asf", src_v + src_a + ["-i", meta, "-map", "0:v", "-map", "1:a",
                         "-map_metadata", "2", "-map_chapters", "2", "-t", "3", "-c:v", "mpeg4", "-c:a", "pcm_s16le"])
    if not c.check(tagged is not None, "ffmpeg makes an ASF file with MPEG-4 video, PCM audio, tags and chapters"):
        return 0

    # info: what ffprobe shows of the tags and chapters, and more.
    probe = json.loads(subprocess.run([ffprobe, "-v", "error", "-show_format", "-show_chapters", "-show_streams",
                                       "-of", "json", tagged], stdout=subprocess.PIPE).stdout)
    r = c.run("info", tagged, "--json")
    c.check(r.returncode == 0 and r.err == "", "info %s: %d %r" % (tagged, r.returncode, r.err))
    doc = json.loads(r.text)
    tags = probe["format"]["tags"]
    cd = doc["content_description"]
    c.check(cd == {"title": tags["title"], "author": tags["artist"], "copyright": tags["copyright"],
                   "description": "", "rating": ""},
            "content description %r, ffprobe's tags %r" % (cd, tags))
    ecd = {t["name"]: t for t in doc["extended_content_description"]}
    # ffmpeg's muxer puts the comment among the descriptors only.
    c.check(ecd.get("Description", {}).get("value") == tags["comment"], "the comment %r" % ecd.get("Description"))
    c.check(ecd.get("WM/Genre") == {"name": "WM/Genre", "type": "unicode", "value": tags["genre"]} and
            ecd.get("year", {}).get("value") == tags["year"] and
            ecd.get("WM/EncodingSettings", {}).get("value") == tags["encoder"],
            "extended content description %r" % ecd)
    chapters = [(round(m["time"], 3), m["description"]) for m in doc["markers"]["markers"]]
    want = [(round(float(ch["start_time"]), 3), ch["tags"]["title"]) for ch in probe["chapters"]]
    c.check(chapters == want and len(want) == 2, "chapters %r, ffprobe's %r" % (chapters, want))
    codecs = [(k["type"], k["name"]) for k in doc["codecs"]]
    c.check(codecs == [("video", "mpeg4"), ("audio", "pcm_s16le")], "codec list %r" % codecs)
    c.check(abs(doc["file"]["duration"] - float(probe["format"]["duration"])) < 0.05,
            "content duration %r, ffprobe's %r" % (doc["file"]["duration"], probe["format"]["duration"]))
    video = [s for s in doc["streams"] if s["type"] == "video"][0]
    c.check(video.get("pixel_aspect_ratio") == "1:1" and video.get("display_aspect_ratio") == "3:2",
            "aspect ratios %r %r" % (video.get("pixel_aspect_ratio"), video.get("display_aspect_ratio")))
    t = c.run("info", tagged)
    for text in [r"title\s+A Title", r"WM/Genre\s+Rock", r"0:00:01\.200\s+Second part", r"video\s+mpeg4",
                 r"duration\s+0:00:03\.000", r"pixel aspect ratio\s+1:1, display aspect ratio 3:2",
                 "Caf\u00e9 \u2014 a comment"]:
        c.check(re.search(text, t.text) is not None, "info text shows %r" % text)

    # A stream's bitrate and frame rate from the Extended Stream Properties,
    # as the corpus notes (ffprobe's view of the file) give them.
    doc = json.loads(c.run("info", c.path("extensions_espo.asf"), "--json").text)
    notes = json.load(open(c.path("extensions_espo.asf.streams.json")))["streams"]
    ours = sorted((s["bitrate"], s.get("frame_rate")) for s in doc["streams"])
    theirs = []
    for n in notes:
        num, den = (int(x) for x in n["avg_frame_rate"].split("/"))
        theirs.append((int(n["bit_rate"]), num / den if den and n["codec_type"] == "video" else None))
    c.check(ours == sorted(theirs), "extensions_espo: bitrates and frame rates %r, the notes' %r" % (ours, sorted(theirs)))

    # A damaged descriptor list: what decodes is shown, the fault is told.
    data = c.read_path(tagged)
    ecd_guid = guid("D2D0A440-E307-11D2-97F0-00A0C95EA850")
    at = data.find(ecd_guid)
    bad = bytearray(data)
    struct.pack_into("<H", bad, at + 24, struct.unpack_from("<H", data, at + 24)[0] + 5)
    r = c.run("info", c.fixture("bad_tags.asf", bytes(bad)), "--json")
    c.check(r.returncode == 1 and at in offsets_named(r.err) and "ASF_Extended_Content_Description_Object" in r.err,
            "damaged tags: exit %d %r" % (r.returncode, r.err))
    c.check(r.text and len(json.loads(r.text)["extended_content_description"]) == len(ecd),
            "damaged tags: every descriptor before the fault is shown")

    # extract: each stream, written as a decoder reads it, decodes without
    # an error message to what ffmpeg decodes from the source.
    files = [(tagged, [(1, "v", "m4v", "MPEG-4 Part 2"), (2, "a", None, "WAV")])]
    made = ffmpeg_make(c, ffmpeg, "adpcm.asf", src_v + src_a + ["-t", "2", "-c:v", "mpeg4", "-c:a", "adpcm_ms"])
    if made:
        files.append((made, [(2, "a", None, "WAV")]))
    made = ffmpeg_make(c, ffmpeg, "ima.asf", src_a + ["-t", "2", "-c:a", "adpcm_ima_wav"])
    if made:
        files.append((made, [(1, "a", None, "WAV")]))
    made = ffmpeg_make(c, ffmpeg, "h264.asf", src_v + ["-t", "2", "-c:v", "libx264", "-bf", "2"])
    if made:
        files.append((made, [(1, "v", "h264", "H.264, its setup first")]))
    # H.264 as an MP4 file holds it (lengths before the NAL units, the setup
    # in a configuration record), copied into ASF.
    mp4 = ffmpeg_make(c, ffmpeg, "avc.mp4", src_v + ["-t", "2", "-c:v", "libx264", "-bf", "2"])
    made = mp4 and ffmpeg_make(c, ffmpeg, "avcc.asf", ["-i", mp4, "-c", "copy"])
    if made:
        files.append((made, [(1, "v", "h264", "H.264 in Annex B form")]))
    # HEVC likewise (ffmpeg's muxer takes it from MP4 with a tag given; its
    # own demuxer does not read it back, so the MP4 file is the reference).
    hevc_mp4 = ffmpeg_make(c, ffmpeg, "hevc.mp4", src_v + ["-t", "2", "-c:v", "libx265", "-x265-params", "log-level=error"])
    made = hevc_mp4 and ffmpeg_make(c, ffmpeg, "hevc.asf", ["-i", hevc_mp4, "-c", "copy", "-tag:v", "HEVC"])
    if made:
        out = os.path.join(c.tmp, "stream1.hevc")
        r = c.run("extract", made, "--stream", "1", "-o", out)
        c.check(r.returncode == 0 and "HEVC in Annex B form" in r.text, "extract HEVC: %d %r %r" % (r.returncode, r.text, r.err))
        rc, err, ours = decoded(ffmpeg, out, "v", "hevc")
        c.check(rc == 0 and err == "" and ours and ours == decoded(ffmpeg, hevc_mp4, "v")[2],
                "the HEVC stream decodes to the MP4's frames: %d %r, %d frames" % (rc, err, len(ours)))
    for path, streams in files:
        for stream, kind, fmt, form in streams:
            out = os.path.join(c.tmp, "stream%d.%s" % (stream, fmt or "wav"))
            r = c.run("extract", path, "--stream", str(stream), "-o", out, "--force")
            c.check(r.returncode == 0 and form in r.text, "extract %s %d: %d %r %r" % (path, stream, r.returncode, r.text, r.err))
            rc, err, ours = decoded(ffmpeg, out, kind, fmt)
            c.check(rc == 0 and err == "" and ours, "ffmpeg decodes %s stream %d without a message: %d %r" % (path, stream, rc, err))
            rc, _, theirs = decoded(ffmpeg, path, kind)
            c.check(rc == 0 and ours == theirs, "%s stream %d: %d decoded, ffmpeg's %d from the ASF file" % (path, stream, len(ours), len(theirs)))
        # --raw: the media objects only.
        r = c.run("extract", path, "--stream", str(streams[0][0]), "-o", "-", "--raw")
        objects = [json.loads(l) for l in c.listing("objects", path) if json.loads(l)["stream"] == streams[0][0]]
        c.check(r.returncode == 0 and len(r.stdout) == sum(o["size"] for o in objects),
                "extract --raw %s: the media objects only" % path)
    # A WAV written to a pipe keeps its sizes at their maximum, and still decodes.
    r = c.run("extract", tagged, "--stream", "2", "-o", "-")
    c.check(r.returncode == 0 and r.stdout[4:8] == b"\xff\xff\xff\xff" and r.stdout[:4] == b"RIFF",
            "a WAV on standard output: its sizes at their maximum")
    p = c.fixture("piped.wav", r.stdout)
    c.check(decoded(ffmpeg, p, "a")[2] == decoded(ffmpeg, tagged, "a")[2], "the piped WAV decodes to the same samples")
    return 0


# extract by codec: (encoder, stream kind, what the summary names, the
# extension of the file it writes). Each row's file is made at test time:
# one second of a test picture or a tone.
EXTRACT_CODECS = [
    ("wmv1", "v", "AVI", "avi"),
    ("wmv2", "v", "AVI", "avi"),
    ("msmpeg4v2", "v", "AVI", "avi"),
    ("msmpeg4", "v", "AVI", "avi"),
    ("mjpeg", "v", "AVI", "avi"),
    ("libvpx", "v", "IVF", "ivf"),
    ("mpeg4", "v", "MPEG-4 Part 2", "m4v"),
    ("libx264", "v", "H.264", "h264"),
    ("wmav1", "a", "WAV", "wav"),
    ("wmav2", "a", "WAV", "wav"),
    ("aac", "a", "AAC in ADTS frames", "aac"),
    ("libvorbis", "a", "Ogg Vorbis", "ogg"),
    ("libmp3lame", "a", "MP3", "mp3"),
    ("ac3", "a", "AC-3", "ac3"),
    ("pcm_s16le", "a", "WAV", "wav"),
    ("adpcm_ms", "a", "WAV", "wav"),
]


# What extract writes for the codecs of the corpus files.
CORPUS_CONTAINERS = {"wmav2": ("WAV", "wav"), "pcm_s16le": ("WAV", "wav"), "pcm_u8": ("WAV", "wav"),
                     "wmv2": ("AVI", "avi"), "mjpeg": ("AVI", "avi"), "aac": ("AAC in ADTS frames", "aac")}


def corpus_files(c):
    """Every ASF file of the data directory."""
    return sorted(n for n in os.listdir(c.data_dir) if os.path.splitext(n)[1] in (".asf", ".wmv", ".wma"))


def ffmpeg_encoders(ffmpeg):
    r = subprocess.run([ffmpeg, "-hide_banner", "-encoders"], stdout=subprocess.PIPE, stderr=subprocess.DEVNULL)
    return {l.split()[1] for l in r.stdout.decode().splitlines()[1:] if len(l.split()) > 1 and len(l.split()[0]) == 6}


def hashes(ffmpeg, path, kind, stream=None):
    """(exit status, stderr, hashes): each video frame's MD5, or the MD5 of
    all the audio samples; of the first stream of its kind, or of the ASF
    stream number given."""
    which = "0:%s:0" % kind if stream is None else "0:i:%d" % stream
    args = [ffmpeg, "-v", "error", "-i", path, "-map", which]
    args += ["-f", "framemd5", "-"] if kind == "v" else ["-f", "md5", "-"]
    r = subprocess.run(args, stdout=subprocess.PIPE, stderr=subprocess.PIPE, timeout=120)
    lines = [l for l in r.stdout.decode().splitlines() if l and not l.startswith("#")]
    return r.returncode, r.stderr.decode(), [l.split(",")[-1].strip() for l in lines]


def check_decodes_alike(c, ffmpeg, source, stream, kind, what, ext, label):
    """Extracts a stream under its default name and checks that ffmpeg
    decodes it, without a message, to what it decodes from the source."""
    work = tempfile.mkdtemp(dir=c.tmp)
    r = subprocess.run([c.tool, "extract", source, "--stream", str(stream)], cwd=work,
                       stdout=subprocess.PIPE, stderr=subprocess.PIPE, timeout=240)
    base = os.path.splitext(os.path.basename(source))[0]
    out = os.path.join(work, "%s.stream%d.%s" % (base, stream, ext))
    text = r.stdout.decode()
    if not c.check(r.returncode == 0 and os.path.exists(out) and (" as %s" % what) in text,
                   "%s: extract exit %d, %r %r, files %r" % (label, r.returncode, text, r.stderr.decode(), os.listdir(work))):
        return None
    rc, err, ours = hashes(ffmpeg, out, kind)
    c.check(rc == 0 and err == "" and ours, "%s: ffmpeg decodes %s without a message: %d %r" % (label, out, rc, err[-300:]))
    rc, _, theirs = hashes(ffmpeg, source, kind, stream)
    same = rc == 0 and ours == theirs
    c.check(same, "%s: %d hashes from the extracted file, %d from the source, equal: %s" % (label, len(ours), len(theirs), same))
    # Written to a pipe, the sizes and counts put back at the end are
    # missing: the file still decodes alike.
    r = subprocess.run([c.tool, "extract", source, "--stream", str(stream), "-o", "-"],
                       stdout=subprocess.PIPE, stderr=subprocess.PIPE, timeout=240)
    piped = os.path.join(work, "piped." + ext)
    with open(piped, "wb") as f:
        f.write(r.stdout)
    rc, err, from_pipe = hashes(ffmpeg, piped, kind)
    c.check(r.returncode == 0 and rc == 0 and from_pipe == theirs,
            "%s: written to a pipe, %d hashes, equal: %s %r" % (label, len(from_pipe), from_pipe == theirs, err[-200:]))
    return same


def group_extract_codecs(c):
    ffmpeg = shutil.which("ffmpeg")
    if ffmpeg is None:
        print("SKIP: ffmpeg is not installed")
        return SKIP
    encoders = ffmpeg_encoders(ffmpeg)
    src = {"v": ["-f", "lavfi", "-i", "testsrc=size=96x64:rate=10"],
           "a": ["-f", "lavfi", "-i", "sine=frequency=440:sample_rate=22050"]}
    rows = []
    for encoder, kind, what, ext in EXTRACT_CODECS:
        if encoder not in encoders:
            print("SKIP row %s: this ffmpeg has no %s encoder" % (encoder, encoder))
            continue
        made = ffmpeg_make(c, ffmpeg, "codec_%s.asf" % encoder,
                           src[kind] + ["-t", "1", "-c:%s" % kind, encoder])
        if not c.check(made is not None, "ffmpeg makes an ASF file with %s" % encoder):
            continue
        same = check_decodes_alike(c, ffmpeg, made, 1, kind, what, ext, "extract %s" % encoder)
        rows.append((encoder, what, same))
    # Every stream of every corpus file too.
    for name in corpus_files(c):
        info = json.loads(c.run("info", c.path(name), "--json", "--header-only").text)
        for stream in info["streams"]:
            k = {"audio": "a", "video": "v"}[stream["type"]]
            what, ext = CORPUS_CONTAINERS[stream["codec"]]
            stream = stream["number"]
            rows.append((name, what, check_decodes_alike(c, ffmpeg, c.path(name), stream, k, what, ext,
                                                         "extract %s stream %d" % (name, stream))))
    for source, what, same in rows:
        print("%-24s %-20s hashes equal: %s" % (source, what, same))

    # The extracted file is named after the input; an existing one is kept
    # unless --force is given.
    work = tempfile.mkdtemp(dir=c.tmp)
    args = [c.tool, "extract", c.path("av_wmv2.wmv"), "--stream", "2"]
    first = subprocess.run(args, cwd=work, stdout=subprocess.PIPE, stderr=subprocess.PIPE)
    out = os.path.join(work, "av_wmv2.stream2.wav")
    c.check(first.returncode == 0 and os.listdir(work) == ["av_wmv2.stream2.wav"],
            "extract without -o: %d %r" % (first.returncode, os.listdir(work)))
    with open(out, "wb") as f:
        f.write(b"keep me")
    again = subprocess.run(args, cwd=work, stdout=subprocess.PIPE, stderr=subprocess.PIPE)
    c.check(again.returncode == 3 and b"exists" in again.stderr and b"--force" in again.stderr and
            open(out, "rb").read() == b"keep me", "extract over an existing file: %d %r" % (again.returncode, again.stderr))
    forced = subprocess.run(args + ["--force"], cwd=work, stdout=subprocess.PIPE, stderr=subprocess.PIPE)
    c.check(forced.returncode == 0 and open(out, "rb").read()[:4] == b"RIFF", "extract --force overwrites")
    return 0


def group_fault_cost(c):
    """The tool's time on a file whose every other packet fails a check,
    against its time on the clean file, at buffer sizes from 188 bytes to
    the whole file: within 2 times (processor time, best of several runs
    each, interleaved)."""
    ffmpeg = shutil.which("ffmpeg")
    if ffmpeg is None:
        print("SKIP: ffmpeg is not installed")
        return SKIP
    clean = ffmpeg_make(c, ffmpeg, "many_packets.wmv",
                        ["-f", "lavfi", "-i", "testsrc2=size=320x240:rate=25,noise=alls=20:allf=t+u",
                         "-f", "lavfi", "-i", "sine=frequency=440:sample_rate=44100", "-t", "5",
                         "-c:v", "wmv2", "-q:v", "3", "-c:a", "wmav2", "-packet_size", "1000"])
    if not c.check(clean is not None, "ffmpeg makes a file of small packets"):
        return 0
    data = c.read_path(clean)
    facts = AsfFacts(data)
    bad = data
    for n in range(0, facts.total_packets, 2):
        bad, _ = damage_packet(bad, facts, n)
    damaged = c.fixture("many_failures.wmv", bad)
    r = c.run("objects", damaged, "--jsonl")
    faults = [l for l in c.jsonl(r, "many failures") if l.get("record") == "fault"]
    told = len(diagnostics(r.err))
    c.check(r.returncode == 1 and told == len(faults) == (facts.total_packets + 1) // 2,
            "many failures: %d faults told, %d records, %d packets damaged" % (told, len(faults), (facts.total_packets + 1) // 2))
    print("%d bytes, %d packets, %d of them damaged" % (len(data), facts.total_packets, (facts.total_packets + 1) // 2))
    print("%-10s %-9s %10s %10s %6s" % ("command", "buffer", "clean s", "damaged s", "ratio"))
    for command in ["payloads", "objects"]:
        for size in [188, 4096, 65536, 4000000, len(data)]:
            # The processor time of each run (user and system, so that other
            # work on the machine counts little), the best of several runs.
            best = {clean: float("inf"), damaged: float("inf")}
            for _ in range(9):
                for path in (clean, damaged):
                    before = resource.getrusage(resource.RUSAGE_CHILDREN)
                    subprocess.run([c.tool, command, path, "--buffer-size", str(size)],
                                   stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
                    after = resource.getrusage(resource.RUSAGE_CHILDREN)
                    spent = (after.ru_utime - before.ru_utime) + (after.ru_stime - before.ru_stime)
                    best[path] = min(best[path], spent)
            ratio = best[damaged] / best[clean]
            print("%-10s %-9d %10.4f %10.4f %6.2f" % (command, size, best[clean], best[damaged], ratio))
            c.check(ratio <= 2.0, "%s --buffer-size %d: %.4f s damaged, %.4f s clean" % (command, size, best[damaged], best[clean]))
    return 0


def load_validator():
    """A validator for the tool's JSON Schema, or None when the jsonschema
    module is missing."""
    try:
        import jsonschema
    except ImportError:
        return None
    here = os.path.dirname(os.path.abspath(__file__))
    with open(os.path.join(here, "..", "asfdemux.schema.json")) as f:
        schema = json.load(f)
    cls = jsonschema.validators.validator_for(schema)
    cls.check_schema(schema)
    root = cls(schema)
    # Each record checked against its own kind's definition too, for errors
    # that name the member at fault.
    by_kind = {k: cls({"$schema": schema["$schema"], "$defs": schema["$defs"], "$ref": "#/$defs/" + k})
               for k in schema["$defs"]}

    class Validator:
        def iter_errors(self, doc):
            kind = doc.get("record") if isinstance(doc, dict) else None
            if kind in by_kind:
                yield from by_kind[kind].iter_errors(doc)
            yield from root.iter_errors(doc)
    return Validator()


def group_schema(c):
    validator = load_validator()
    if validator is None:
        # Debian's python3-jsonschema is for the system's interpreter.
        system = "/usr/bin/python3"
        if os.path.exists(system) and os.path.realpath(sys.executable) != os.path.realpath(system):
            return subprocess.run([system] + sys.argv).returncode
        print("SKIP: the jsonschema module is not installed (Debian: python3-jsonschema)")
        return SKIP
    # The corpus, and damaged copies: a packet in the middle, the header, a
    # cut inside a packet and inside the index, a header that is the start
    # of another file.
    inputs = [c.path(n) for n in corpus_files(c)]
    wmv = c.read("av_wmv2.wmv")
    facts = AsfFacts(wmv)
    bad, _ = damage_packet(wmv, facts, facts.total_packets // 2)
    inputs.append(c.fixture("schema_packet.wmv", bad))
    bad = bytearray(wmv)
    bad[wmv.find(STREAM_PROPERTIES_GUID) + 72] |= 0x80
    inputs.append(c.fixture("schema_header.wmv", bytes(bad)))
    bad = bytearray(wmv)
    struct.pack_into("<Q", bad, wmv.find(FILE_PROPERTIES_GUID) + 16, 100)
    inputs.append(c.fixture("schema_header_rejected.wmv", bytes(bad)))
    inputs.append(c.fixture("schema_cut.wmv", wmv[: facts.packet_offset(30) + 1000]))
    inputs.append(c.fixture("schema_cut_index.wmv", wmv[:-10]))
    inputs.append(c.fixture("schema_broadcast.wmv", broadcast_copy(wmv)))
    inputs.append(c.fixture("schema_png.wmv", b"\x89PNG\r\n\x1a\n" + bytes(64)))
    inputs.append(c.fixture("schema_index_object.wmv", with_index_object(wmv)[0]))
    records = 0
    kinds = set()
    for path in inputs:
        name = os.path.basename(path)
        out = os.path.join(c.tmp, "schema.out")
        for args in [["info", path], ["info", path, "--header-only"], ["payloads", path], ["objects", path],
                     ["index", path], ["extract", path, "--stream", "1", "-o", out, "--force"],
                     ["extract", path, "--stream", "1", "-o", out, "--force", "--raw"]]:
            for flag in ["--json", "--jsonl"]:
                r = c.run(*args, flag)
                c.no_crash(r, "%s %s" % (" ".join(args), flag))
                docs = [json.loads(r.text)] if flag == "--json" and args[0] in ("info", "extract") and r.text else \
                    [json.loads(l) for l in r.text.splitlines()]
                for doc in docs:
                    records += 1
                    kinds.add(doc.get("record"))
                    errors = sorted(validator.iter_errors(doc), key=lambda e: list(e.path))
                    if not c.check(not errors, "%s %s on %s: %s" % (args[0], flag, name,
                                                                      "; ".join("%s: %s" % (list(e.path), e.message[:200]) for e in errors[:3]))):
                        break
    # Every kind of record was seen at least once.
    want = {"info", "payload", "object", "fault", "simple_index", "simple_index_entry", "index_object",
            "index_object_entry", "extract"}
    c.check(want <= kinds, "record kinds seen: %r, want %r" % (sorted(kinds), sorted(want)))
    print("%d records validated, kinds %s" % (records, ", ".join(sorted(k for k in kinds if k))))
    return 0


def ffprobe_rate(text):
    num, den = (int(x) for x in text.split("/"))
    return num / den if den else None


def group_info_ffprobe(c):
    """info's measured fields, and its short codec names, against ffprobe's
    on files made at test time."""
    ffmpeg, ffprobe = shutil.which("ffmpeg"), shutil.which("ffprobe")
    if ffmpeg is None or ffprobe is None:
        print("SKIP: ffmpeg or ffprobe is not installed")
        return SKIP
    encoders = ffmpeg_encoders(ffmpeg)
    video = lambda rate, size="96x64": ["-f", "lavfi", "-i", "testsrc=size=%s:rate=%s" % (size, rate)]
    audio = lambda rate: ["-f", "lavfi", "-i", "sine=frequency=440:sample_rate=%d" % rate]
    # (name, ffmpeg arguments, encoders it needs)
    files = [
        ("wmv2_10fps", video(10) + ["-t", "2", "-c:v", "wmv2"], ["wmv2"]),
        ("wmv1_25fps", video(25) + ["-t", "1", "-c:v", "wmv1"], ["wmv1"]),
        ("msmpeg4_30000_1001", video("30000/1001") + ["-t", "1", "-c:v", "msmpeg4"], ["msmpeg4"]),
        ("mjpeg_15fps", video(15) + ["-t", "1", "-c:v", "mjpeg"], ["mjpeg"]),
        ("wmav2_44100", audio(44100) + ["-t", "2", "-c:a", "wmav2"], ["wmav2"]),
        ("aac_48000", audio(48000) + ["-t", "1", "-c:a", "aac"], ["aac"]),
        ("wmv2_wmav2", video(20) + audio(22050) + ["-t", "2", "-c:v", "wmv2", "-c:a", "wmav2"], ["wmv2", "wmav2"]),
    ]
    print("%-20s %-6s %-10s %-10s %10s %10s %8s %8s %10s %10s" % (
        "file", "stream", "codec", "ffprobe", "duration", "ffprobe", "fps", "ffprobe", "bitrate", "ffprobe"))
    for name, args, needs in files:
        missing = [e for e in needs if e not in encoders]
        if missing:
            print("SKIP row %s: this ffmpeg has no %s encoder" % (name, ", ".join(missing)))
            continue
        path = ffmpeg_make(c, ffmpeg, name + ".asf", args)
        if not c.check(path is not None, "ffmpeg makes %s" % name):
            continue
        probe = json.loads(subprocess.run([ffprobe, "-v", "error", "-show_streams", "-of", "json", path],
                                          stdout=subprocess.PIPE).stdout)
        r = c.run("info", path, "--json")
        if not c.check(r.returncode == 0 and r.err == "", "info %s: %d %r" % (name, r.returncode, r.err)):
            continue
        ours = {s["number"]: s for s in json.loads(r.text)["streams"]}
        for theirs in probe["streams"]:
            number = int(theirs["id"], 16) if str(theirs.get("id", "")).startswith("0x") else theirs["index"] + 1
            s = ours.get(number)
            if not c.check(s is not None, "%s: ffprobe's stream %r is listed" % (name, theirs.get("id"))):
                continue
            m = s["measured"]
            c.check(s["codec"] == theirs["codec_name"], "%s stream %d: codec %r, ffprobe's %r" % (name, number, s["codec"], theirs["codec_name"]))
            want_duration = float(theirs["duration"])
            # One object's span apart at most: ffprobe adds the last frame's
            # own duration as its decoder knows it.
            step = m["duration"] / max(1, m["media_objects"])
            c.check(abs(m["duration"] - want_duration) <= step + 0.001,
                    "%s stream %d: duration %r, ffprobe's %r" % (name, number, m["duration"], want_duration))
            fps = ffprobe_rate(theirs["avg_frame_rate"])
            if theirs["codec_type"] == "video":
                c.check(fps and abs(m["frame_rate"] - fps) / fps < 0.01,
                        "%s stream %d: frame rate %r, ffprobe's %r" % (name, number, m["frame_rate"], fps))
            else:
                c.check(m["frame_rate"] is None, "%s stream %d: no frame rate for audio" % (name, number))
            rate = theirs.get("bit_rate")
            if rate is not None:
                c.check(abs(m["bitrate"] - int(rate)) / int(rate) < 0.05,
                        "%s stream %d: bitrate %r, ffprobe's %r" % (name, number, m["bitrate"], rate))
            print("%-20s %-6d %-10s %-10s %10.3f %10.3f %8s %8s %10.0f %10s" % (
                name, number, s["codec"], theirs["codec_name"], m["duration"], want_duration,
                "%.3f" % m["frame_rate"] if m["frame_rate"] else "-", "%.3f" % fps if fps else "-",
                m["bitrate"], rate or "-"))
    # --header-only: the same document without the pass.
    r = c.run("info", c.path("av_wmv2.wmv"), "--json", "--header-only")
    doc = json.loads(r.text)
    c.check(r.returncode == 0 and doc["measured"] is False and all(s["measured"] is None for s in doc["streams"]),
            "info --header-only measures nothing")
    return 0


def instructions(c, *args):
    """Instructions the tool executes for args, counted by callgrind."""
    r = subprocess.run(["valgrind", "--tool=callgrind", "--callgrind-out-file=/dev/null", c.tool, *args],
                       stdout=subprocess.DEVNULL, stderr=subprocess.PIPE, timeout=600)
    m = re.search(r"Collected : (\d+)", r.stderr.decode())
    return int(m.group(1)) if m else None


def group_cost(c):
    if shutil.which("valgrind") is None:
        print("SKIP: valgrind is not installed")
        return SKIP
    # Putting the media objects together costs at most as much again as
    # listing the payloads.
    for name in ["av_wmv2.wmv", "extensions_espo.asf"]:
        for extra in [[], ["--jsonl"]]:
            p = instructions(c, "payloads", c.path(name), *extra)
            o = instructions(c, "objects", c.path(name), *extra)
            c.check(p and o and o <= 2 * p, "%s %s: objects %s instructions, payloads %s" % (name, extra, o, p))
            print("%s %s: payloads %s, objects %s instructions" % (name, " ".join(extra), p, o))
    return 0


GROUPS = {
    "usage": group_usage,
    "info": group_info,
    "payloads": group_payloads,
    "objects": group_objects,
    "extract": group_extract,
    "extract_ffmpeg": group_extract_ffmpeg,
    "extract_codecs": group_extract_codecs,
    "index": group_index,
    "from_packet": group_from_packet,
    "buffer_sizes": group_buffer_sizes,
    "bad_input": group_bad_input,
    "damaged": group_damaged,
    "terminal": group_terminal,
    "streams": group_streams,
    "ffmpeg_files": group_ffmpeg_files,
    "cost": group_cost,
    "fault_cost": group_fault_cost,
    "schema": group_schema,
    "info_ffprobe": group_info_ffprobe,
}


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--tool", required=True)
    ap.add_argument("--data", required=True)
    ap.add_argument("group", choices=sorted(GROUPS))
    a = ap.parse_args()
    with tempfile.TemporaryDirectory(prefix="asfdemux_test_") as tmp:
        c = Checker(a.tool, a.data, tmp)
        result = GROUPS[a.group](c)
        if result == SKIP:
            return SKIP
    print("%s: %d checks, %d failed" % (a.group, c.checks, c.failures))
    return 1 if c.failures else 0


if __name__ == "__main__":
    sys.exit(main())
