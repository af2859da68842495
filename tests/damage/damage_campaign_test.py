#!/usr/bin/env python3
"""Tests of scripts/damage-campaign.py: that its reading of a file agrees with
the tool's, that each kind of damage lands where it says, that a seed repeats
a campaign, and that each finding is counted when it happens.

    damage_campaign_test.py --tool build/bin/asfdemux --data tests/data [unittest args]
"""

import argparse
import collections
import importlib.util
import os
import stat
import subprocess
import sys
import tempfile
import types
import unittest
import zlib

HERE = os.path.dirname(os.path.abspath(__file__))
SCRIPT = os.path.join(HERE, "..", "..", "scripts", "damage-campaign.py")
spec = importlib.util.spec_from_file_location("damage_campaign", SCRIPT)
dc = importlib.util.module_from_spec(spec)
spec.loader.exec_module(dc)

TOOL = None
DATA = None
CORPUS = ["audio_wmav2.asf", "av_wmv2.wmv", "audio_noec_padded.asf", "extensions_espo.asf", "audio_aac.asf"]


def corpus_map(name):
    with open(os.path.join(DATA, name), "rb") as f:
        return dc.AsfMap(f.read())


class ReadingAgreesWithTheTool(unittest.TestCase):
    """The campaign places damage by its own reading of the packets: it must
    find the payloads the library delivers, byte for byte."""

    def test_payloads_of_every_corpus_file(self):
        for name in CORPUS:
            with self.subTest(name):
                m = corpus_map(name)
                rows = dc.tool_payloads(TOOL, os.path.join(DATA, name), 60)
                ours = [(p.stream, p.media_object, p.offset, p.data[1] - p.data[0],
                         "%08x" % zlib.crc32(m.buf[p.data[0]:p.data[1]])) for p in m.payloads]
                self.assertEqual(ours, [dc.payload_key(r) for r in rows])
                # The regions cover the packets once, in order.
                regions = m.regions
                self.assertEqual(regions[0][0], m.first_packet)
                self.assertEqual(regions[-1][1], m.data_end)
                self.assertTrue(all(a[1] == b[0] for a, b in zip(regions, regions[1:])))

    def test_objects_and_declared_streams(self):
        m = corpus_map("av_wmv2.wmv")
        self.assertEqual(m.streams, {1, 2})
        self.assertTrue(m.tail_objects, "av_wmv2.wmv has a Simple Index Object")
        with open(os.path.join(DATA, "av_wmv2.wmv.ffprobe.jsonl")) as f:
            reference = [dc.object_key(dc.json.loads(l)) for l in f if l.strip()]
        self.assertEqual(collections.Counter(k for k, _ in m.objects()), collections.Counter(reference))


def region_of(m, at):
    return next(what for a, b, what in m.regions if a <= at < b)


class EachKindDamagesWhatItSays(unittest.TestCase):
    CASES = range(6)

    def damaged(self, name, kind):
        m = corpus_map(name)
        for n in self.CASES:
            yield m, dc.make_damage("test", name, m, kind, n)

    def changed_bytes(self, m, d):
        return [i for i in range(len(d.data)) if d.data[i] != m.buf[i]]

    def test_one_byte_in_place(self):
        # kind: region the one changed byte must lie in (None: not in the data)
        table = {
            "packet_head_byte": "packet_head",
            "payload_header_byte": "payload_header",
            "payload_data_byte": "payload_data",
            "header_field": None,
            "index_byte": None,
        }
        for name in ("av_wmv2.wmv", "audio_noec_padded.asf"):
            for kind, region in table.items():
                m = corpus_map(name)
                if not dc.applies(kind, m):
                    continue
                for m, d in self.damaged(name, kind):
                    with self.subTest(name=name, kind=kind, note=d.note):
                        self.assertEqual(len(d.data), m.size)
                        changed = self.changed_bytes(m, d)
                        self.assertEqual(len(changed), 1)
                        at = changed[0]
                        if region:
                            self.assertEqual(region_of(m, at), region)
                        elif kind == "header_field":
                            self.assertTrue(any(c.fields()[0] <= at < c.fields()[1] for c in m.children))
                            self.assertFalse(any(c.start <= at < c.start + dc.OBJECT_HEAD for c in m.children),
                                             "not in a GUID or an Object Size")
                        else:
                            self.assertGreaterEqual(at, m.data_end)
                        self.assertEqual(d.structural, kind in ("packet_head_byte", "payload_header_byte"))
                        if kind in ("packet_head_byte", "payload_header_byte"):
                            self.assertNotEqual(d.field, "unknown")

    def test_whole_packets_and_fields(self):
        m = corpus_map("av_wmv2.wmv")
        size = m.packet_size
        for kind in ("packet_zero", "packet_random"):
            for m, d in self.damaged("av_wmv2.wmv", kind):
                with self.subTest(kind=kind, note=d.note):
                    changed = self.changed_bytes(m, d)
                    first = m.first_packet + (changed[0] - m.first_packet) // size * size
                    self.assertLessEqual(changed[-1], first + size - 1, "one packet only")
                    if kind == "packet_zero":
                        self.assertEqual(d.data[first:first + size], bytes(size))
        for m, d in self.damaged("av_wmv2.wmv", "stream_number"):
            with self.subTest(note=d.note):
                (at,) = self.changed_bytes(m, d)
                self.assertIn(at, [p.stream_byte for p in m.payloads])
                self.assertEqual(d.data[at] & 0x80, m.buf[at] & 0x80, "the key-frame bit is kept")
                self.assertNotIn(d.data[at] & 0x7F, m.streams)
        for m, d in self.damaged("av_wmv2.wmv", "max_packet_size"):
            at = m.file_properties.start + dc.FILE_PROPERTIES_MAX_PACKET
            self.assertTrue(set(self.changed_bytes(m, d)) <= set(range(at, at + 4)))
            self.assertNotEqual(dc.struct.unpack_from("<I", d.data, at)[0], m.max_packet)
        for m, d in self.damaged("extensions_espo.asf", "header_child_length"):
            changed = self.changed_bytes(m, d)
            sizes = [c.start + 16 for c in m.children]
            self.assertTrue(any(s <= changed[0] and changed[-1] < s + 8 for s in sizes), d.note)

    def test_edits_map_back_to_the_clean_file(self):
        # kind: (whether the size changes, whether the grid after the damage is whole again)
        table = {"delete": True, "insert": True, "shift": False, "zero_run": False, "cut": True}
        for kind, resized in table.items():
            for m, d in self.damaged("av_wmv2.wmv", kind):
                with self.subTest(kind=kind, note=d.note):
                    self.assertEqual(len(d.data) != m.size, resized)
                    new = 0
                    at = 0
                    for off, n in d.clean_offsets(0, len(d.data)):
                        if off is None:
                            new += n
                        elif not d.changed:
                            self.assertEqual(d.data[at:at + n], m.buf[off:off + n])
                        at += n
                    self.assertEqual(at, len(d.data), "every byte of the copy is accounted for")
                    if kind == "delete":
                        self.assertTrue(1 <= m.size - len(d.data) <= 200)
                    if kind == "insert":
                        self.assertTrue(1 <= new == len(d.data) - m.size <= 200)
                    if kind == "shift":
                        self.assertTrue(1 <= new <= 4)
                        self.assertEqual(d.data[-1000:], m.buf[-1000:], "the grid is whole again after the shift")
                    if kind == "cut":
                        self.assertTrue(m.header_size <= len(d.data) < m.size)
                    if kind == "zero_run":
                        for a, b in d.changed:
                            self.assertEqual(d.data[a:b], bytes(b - a))

    def test_a_seed_repeats_a_campaign(self):
        m = corpus_map("av_wmv2.wmv")
        for kind in dc.KINDS:
            a = dc.make_damage("7", "av_wmv2.wmv", m, kind, 3)
            b = dc.make_damage("7", "av_wmv2.wmv", m, kind, 3)
            self.assertEqual(a.data, b.data, kind)
        others = [dc.make_damage("8", "av_wmv2.wmv", m, kind, 3).data != dc.make_damage("7", "av_wmv2.wmv", m, kind, 3).data
                  for kind in dc.KINDS]
        self.assertGreater(sum(others), len(dc.KINDS) // 2, "another seed damages other places")


FAKE_TOOL = r'''#!/usr/bin/env python3
# The real tool, misbehaving as FAKE_MODE says.
import os, signal, subprocess, sys, time
mode = os.environ.get("FAKE_MODE", "")
args = sys.argv[1:]
size = args[args.index("--buffer-size") + 1] if "--buffer-size" in args else ""
if mode == "crash" and size == "7":
    os.kill(os.getpid(), signal.SIGSEGV)
if mode == "hang" and size == "61":
    time.sleep(60)
r = subprocess.run([os.environ["REAL_TOOL"]] + args, stdout=subprocess.PIPE, stderr=subprocess.PIPE)
out = r.stdout
if mode == "differ" and size == "512":
    out = b"".join(out.splitlines(True)[:-1])
if mode == "stream0" and args[0] == "objects":
    out += b'{"stream":0,"media_object":0,"pts":0,"key":0,"size":5,"crc32":"00000000","complete":true,"packet":0,"payloads":1}\n'
if args[0] == "payloads":
    out += os.environ.get("FAKE_PAYLOAD", "").encode()
err, rc = r.stderr, r.returncode
if mode == "quiet":
    err, rc = b"", 0
if mode == "noisy":
    err += b"a line\n"
sys.stdout.buffer.write(out)
sys.stderr.buffer.write(err)
sys.exit(rc)
'''


class FindingsAreCounted(unittest.TestCase):
    """A case of payload data damage (which no check of the format can see)
    read by the tool, and by the tool made to misbehave."""

    @classmethod
    def setUpClass(cls):
        cls.tmp = tempfile.TemporaryDirectory()
        cls.fake = os.path.join(cls.tmp.name, "fake-asfdemux")
        with open(cls.fake, "w") as f:
            f.write(FAKE_TOOL)
        os.chmod(cls.fake, os.stat(cls.fake).st_mode | stat.S_IXUSR)
        cls.src = dc.Source(os.path.join(DATA, "audio_wmav2.asf"), "audio_wmav2.asf", TOOL, None, 60)

    def setUp(self):
        os.environ["REAL_TOOL"] = os.path.abspath(TOOL)

    def tearDown(self):
        for v in ("FAKE_MODE", "FAKE_PAYLOAD"):
            os.environ.pop(v, None)

    def case(self, tool, mode):
        os.environ["FAKE_MODE"] = mode
        args = types.SimpleNamespace(seed="test", tool=tool, buffer_sizes=["7", "61", "512", "whole"], timeout=3,
                                     ffprobe=None)
        return dc.run_case(args, self.src, "payload_data_byte", 0, self.tmp.name)

    def test_findings(self):
        clean = len(self.src.objects)
        # mode: expected findings beside those of the real tool's result
        table = {
            "": {},
            "crash": {"crash": True, "crash_sizes": [7]},
            "hang": {"hang": True, "hang_sizes": [61]},
            "differ": {"buffer_size_dependent": [512]},
            "stream0": {"false_complete": 2, "false_undeclared": 1},
        }
        for mode, expected in table.items():
            with self.subTest(mode=mode or "the real tool"):
                r = self.case(self.fake if mode else TOOL, mode)
                want = {"crash": False, "hang": False, "buffer_size_dependent": [], "exit": 0, "silent": False,
                        "intact": clean - 1, "false_complete": 1, "false_undeclared": 0, "false_data_hit": 1,
                        "outside_bytes": 0}
                want.update(expected)
                self.assertEqual({k: r[k] for k in want}, want)

    def test_silent_cases_and_bytes_from_outside_payloads(self):
        m = self.src.map
        k = m.packets[2]
        p = k.payloads[0]
        # A changed Send Time: structure damaged, nothing any check can see.
        d = dc.in_place("packet_head_byte", m, [(k.head_end - 3, b"\xff")], True, "send time")
        path = os.path.join(self.tmp.name, "send-time.asf")
        with open(path, "wb") as f:
            f.write(d.data)
        args = types.SimpleNamespace(seed="test", tool=self.fake, buffer_sizes=["whole"], timeout=30, ffprobe=None)
        # mode: (silent, payload the tool is made to hand out, bytes of it from outside payloads)
        head_and_data = d.data[k.start:p.data[0] + 10]
        table = {
            "quiet": (True, None, 0),
            "noisy": (False, None, 0),
            "": (False, head_and_data, p.data[0] - k.start),
        }
        for mode, (silent, extra, outside) in table.items():
            with self.subTest(mode=mode):
                os.environ["FAKE_MODE"] = mode
                if extra is not None:
                    os.environ["FAKE_PAYLOAD"] = dc.json.dumps(
                        {"packet": k.index, "stream": 9, "media_object": 0, "offset": 0, "size": len(extra),
                         "crc32": "%08x" % zlib.crc32(extra)}) + "\n"
                    d.structural = False
                r = dc.measure(args, self.src, d, path, 0)
                if extra is None:
                    self.assertEqual(r["silent"], silent)
                self.assertEqual((r["outside_bytes"], r["unlocated_payloads"]), (outside, 0))
                self.assertEqual(r["intact"], len(self.src.objects))


class FfmpegMatching(unittest.TestCase):
    def test_streams_and_times_are_matched_by_content(self):
        clean = [(2, 3100, 371, "531f189e"), (1, 3146, 8378, "c02c9c81"), (2, 3146, 371, "4a0ffe12"),
                 (2, 3192, 371, "4a0ffe12")]
        # ffprobe's stream 1 is ASF stream 2, its times 3100 ms earlier.
        packets = [(1, 0, 371, "531f189e"), (0, 46, 8378, "c02c9c81"), (1, 46, 371, "4a0ffe12"),
                   (1, 92, 371, "00000000"), (0, None, 5, "12345678")]
        self.assertEqual(dc.ffmpeg_intact(clean, packets), 3)
        self.assertEqual(dc.ffmpeg_intact(clean, []), 0)
        # A packet at another time is not the object.
        self.assertEqual(dc.ffmpeg_intact(clean, [(1, 0, 371, "531f189e"), (1, 47, 371, "4a0ffe12")]), 1)


def main():
    global TOOL, DATA
    p = argparse.ArgumentParser()
    p.add_argument("--tool", required=True)
    p.add_argument("--data", required=True)
    a, rest = p.parse_known_args()
    TOOL, DATA = a.tool, a.data
    unittest.main(argv=[sys.argv[0]] + rest, verbosity=2)


if __name__ == "__main__":
    main()
