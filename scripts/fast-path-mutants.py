#!/usr/bin/env python3
"""Shows that the differential fuzzer finds a wrong bound in the fast paths.

Each variant below makes one check of the fast paths too lax (a '<' that
becomes '<=', a bound one byte further, a check removed, a mask widened, a
count off by one). For each, the script applies it to a scratch copy of the
tree (never to the checked-in files), builds fuzz_differential there as CI's
fuzz step builds it, runs it for CI's seconds from CI's seeds with a fixed
libFuzzer seed, and records whether it found a difference, after how many
runs, and the input that showed it. With --unit-tests it also builds and runs
asf_demux_tests (the lockstep and split tests among them) on the variant.

  scripts/fast-path-mutants.py                  every variant, 20 s each
  scripts/fast-path-mutants.py --seconds 300 --only single-cut-padding,limits-run-count
  scripts/fast-path-mutants.py --unit-tests --jobs 3 --markdown table.md
  scripts/fast-path-mutants.py --list           the variants, nothing built

Before the variants, the unmutated tree is fuzzed the same way: a difference
there stops the script (exit 2), since it would make every variant look
found. Exit 0 when every variant was built and run, 1 when a variant no
longer applies (its old text is not found exactly once) or did not build.
Scratch trees, build directories, logs and the inputs that showed a
difference are kept under --work (build-mutants/ by default): the input of
variant NAME is WORK/artifacts/NAME/, and it replays in the variant's tree by
  ASF_FUZZ_VERBOSE=1 WORK/tree-K/build-fuzz/bin/fuzz_differential INPUT
after the variant is applied again (--only NAME --keep-applied).
"""

import argparse
import concurrent.futures
import fnmatch
import json
import os
import re
import shutil
import subprocess
import sys
import threading
import time
from dataclasses import dataclass
from pathlib import Path

ROOT = Path(__file__).resolve().parent.parent
MAX_FUZZ_JOBS = 4  # cores of fuzzing at once on the shared machine
MAX_BUILD_JOBS = 6  # compile jobs at once, over all workers


@dataclass
class Variant:
    name: str
    path: str  # relative to the tree's root
    old: str  # exact text, found once in the file
    new: str
    lax: str  # what the change makes too lax


def v(name, path, old, new, lax):
    return Variant(name, "src/" + path, old, new, lax)


CURSOR = "asf_data_cursor.h"
LIMITS = "asf_data_limits.h"
POINTER = "asf_data_pointer.h"
SINGLE = "asf_data_single.h"
MULTIPLE = "asf_data_multiple.h"
RUNS = "asf_data_runs.h"
LAYOUTS = "asf_data_layouts.cpp"
DATA = "asf_data.cpp"
POSITION = "asf_data_position.cpp"

VARIANTS = [
    # The cursor every fast path reads with.
    v("cursor-fresh-byte", CURSOR,
      "state->position_in_buffer < state->buffer_size;",
      "state->position_in_buffer <= state->buffer_size;",
      "a one-byte field (packet's first byte, Stream Number) read at the buffer's end"),
    v("cursor-hand-out-past-buffer", CURSOR,
      "const uint64_t piece = whole || length <= held ? length : held;",
      "const uint64_t piece = whole || length <= held + 1 ? length : held;",
      "payload data handed out one byte past the buffer's end"),
    v("cursor-field-mask", CURSOR,
      "k_mask[5] = {0, 0xFF, 0xFFFF, 0, 0xFFFFFFFF};",
      "k_mask[5] = {0, 0xFFFF, 0xFFFF, 0, 0xFFFFFFFF};",
      "a one-byte field's mask widened to two bytes"),
    # The limits derived from the rules.
    v("limits-payload-start", LIMITS,
      "return header <= length ? length - header + 1 : 0;",
      "return header <= length ? length - header + 2 : 0;",
      "a payload header may start one byte later than fits in its packet"),
    v("limits-layout-payload", LIMITS,
      "return size - length_end;",
      "return size - length_end + 1;",
      "a kept layout's payload may start one byte later than fits in its packet"),
    v("limits-run-buffer", LIMITS,
      "const uint64_t held = room - size + 1;",
      "const uint64_t held = room - size + 2;",
      "a run's last packet may end one byte past the buffer"),
    v("limits-run-count", LIMITS,
      "min_u64(packets - (uint64_t)signed_index,",
      "min_u64(packets + 1 - (uint64_t)signed_index,",
      "a run reads one packet past Total Data Packets"),
    v("limits-run-object-end", LIMITS,
      "return min_u64(held, min_u64(by_count, object_left));",
      "return (void)object_left, min_u64(held, by_count);",
      "a run reads past the Data Object's end (bound removed)"),
    v("limits-run-signed-wrap", LIMITS,
      "(uint64_t)INT32_MAX + 1 - (uint64_t)signed_index);",
      "(uint64_t)INT32_MAX + 2 - (uint64_t)signed_index);",
      "a run crosses the signed packet count's wrap at 2^31"),
    v("limits-packet-tail", LIMITS,
      "return size - data_end;",
      "return size - data_end + 1;",
      "a cut packet's tail runs one byte into the next packet"),
    # The pointer fast path.
    v("pointer-ec-data", POINTER,
      "if (fast_left(c) <= data_length)",
      "if (fast_left(c) < data_length)",
      "the Length Type Flags after error correction data read past the buffer's end"),
    v("pointer-head-in-buffer", POINTER,
      "if (fast_left(c) < 1 + packet_length + sequence + padding + SEND_TIME_AND_DURATION ||",
      "if (fast_left(c) < 1 + packet_length + sequence + padding + SEND_TIME_AND_DURATION - 1 ||",
      "a packet head one byte longer than the buffer read from the pointer"),
    v("pointer-size-fixed", POINTER,
      "SEND_TIME_AND_DURATION ||\n        !packet_size_fixed(state, QUIET))",
      "SEND_TIME_AND_DURATION)",
      "packets read in a file without a fixed packet size (check removed)"),
    v("pointer-head-end-place", POINTER,
      "const packet_place end_of_head = {c->base + c->n + SEND_TIME_AND_DURATION,",
      "const packet_place end_of_head = {c->base + c->n,",
      "a streamed packet's head checked against its Packet Length 6 bytes early"),
    v("pointer-payload-flags-byte", POINTER,
      "if (fast_left(c) == 0 || !take_payload_flags(state, c->p[c->n], QUIET)) {",
      "if (!take_payload_flags(state, c->p[c->n], QUIET)) {",
      "the Payload Flags read at the buffer's end (test removed)"),
    v("pointer-payload-header-buffer", POINTER,
      "if (fast_left(c) < 1 + number + offset + 4 ||",
      "if (fast_left(c) < 1 + number + offset + 3 ||",
      "the load of a payload header's Replicated Data Length reaches past the buffer"),
    v("pointer-payload-header-limit", POINTER,
      "(multiple && c->base + c->n >= limit))",
      "(multiple && c->base + c->n > limit))",
      "a payload header one byte too far into its packet accepted"),
    v("pointer-replicated-place", POINTER,
      "take_replicated_data_length(state, replicated, fast_place(c, replicated), multiple,",
      "take_replicated_data_length(state, replicated, fast_place(c, 0), multiple,",
      "replicated data checked against the packet from before its length field"),
    v("pointer-delta-byte", POINTER,
      "if (fast_left(c) == 0)\n            return;\n        state->Presentation_Time_Delta",
      "state->Presentation_Time_Delta",
      "the Presentation Time Delta read at the buffer's end (test removed)"),
    v("pointer-delta-place", POINTER,
      "take_presentation_time_delta(state, fast_place(c, 1), multiple, QUIET)",
      "take_presentation_time_delta(state, fast_place(c, 0), multiple, QUIET)",
      "sub-payloads' start checked from before the Presentation Time Delta"),
    v("pointer-replicated-buffer", POINTER,
      "if (!whole && fast_left(c) < state->Replicated_Data_Length)",
      "if (!whole && fast_left(c) + 1 < state->Replicated_Data_Length)",
      "replicated data one byte longer than the buffer read from the pointer"),
    v("pointer-extensions", POINTER,
      "if (state->stream_extensions[state->Stream_Number].count != 0)\n            return;\n",
      "",
      "payload extensions skipped by the pointer fast path (test removed)"),
    v("pointer-payload-length-buffer", POINTER,
      "if (fast_left(c) < 4)\n            return;\n        state->Payload_Length",
      "if (fast_left(c) < 3)\n            return;\n        state->Payload_Length",
      "the Payload Length's four-byte load reaches past the buffer"),
    v("pointer-payload-length-place", POINTER,
      "take_payload_length(state, fast_place(c, length), QUIET)",
      "take_payload_length(state, fast_place(c, 0), QUIET)",
      "payload data checked against the packet from before its Payload Length"),
    v("pointer-packet-end-buffer", POINTER,
      "(!whole && fast_left(c) < rest))",
      "(!whole && fast_left(c) + 1 < rest))",
      "padding one byte longer than the buffer skipped"),
    v("pointer-whole-packet", POINTER,
      "const int whole = c.length <= c.in_buffer;",
      "const int whole = c.length <= c.in_buffer + 1;",
      "a packet one byte longer than the buffer taken as whole"),
    v("pointer-resumes-inside", POINTER,
      "state->bytes_left > state->buffer_size &&",
      "state->bytes_left >= state->buffer_size &&",
      "a call whose buffer ends with the payload's data handed out as a resumed piece"),
    v("pointer-resumes-rest", POINTER,
      "state->bytes_left != 0 && state->bytes_left < state->buffer_size;",
      "state->bytes_left != 0 && state->bytes_left <= state->buffer_size;",
      "a payload's rest that ends with the buffer taken by the fast path"),
    # The kept single-payload layout.
    v("single-signature-property", SINGLE,
      "return (uint64_t)0xFFFF << (8 * length_type_at) | 0xFF;",
      "return (uint64_t)0xFF << (8 * length_type_at) | 0xFF;",
      "a kept layout's signature without the Property Flags"),
    v("single-signature-first-byte", SINGLE,
      "return (uint64_t)0xFFFF << (8 * length_type_at) | 0xFF;",
      "return (uint64_t)0xFFFF << (8 * length_type_at);",
      "a kept layout's signature without the packet's first byte"),
    v("single-replicated-length", SINGLE,
      "if (replicated_length != l->replicated_length)\n        return 0;\n",
      "",
      "a packet of another Replicated Data Length read with the layout (check removed)"),
    v("single-begins-at", SINGLE,
      "if (!single_payload_begins_at(k->in_stream, k->padding, l->data_at) ||\n"
      "            !single_payload_ends_by",
      "if (!single_payload_ends_by",
      "a single payload's data may begin past the padding (check removed)"),
    v("single-ends-by", SINGLE,
      " ||\n            !single_payload_ends_by(k->in_stream, k->padding, l->packet_size))",
      ")",
      "a single payload's data may end past the packet size (check removed)"),
    v("single-extensions", SINGLE,
      "return state->stream_extensions[k->stream & STREAM_NUMBER_MASK].count == 0;",
      "return 1;",
      "payload extensions skipped by the single-payload layout (check removed)"),
    v("single-stream-mask", SINGLE,
      "state->stream_extensions[k->stream & STREAM_NUMBER_MASK].count == 0;",
      "state->stream_extensions[k->stream & 0xFF].count == 0;",
      "the Stream Number's mask widened by the key-frame bit for the extensions test"),
    v("single-cut-head", SINGLE,
      "if (in_buffer <= l->data_at || in_buffer >= l->packet_size ||",
      "if (in_buffer < l->data_at || in_buffer >= l->packet_size ||",
      "a cut packet whose buffer ends where its data begins read by the layout"),
    v("single-cut-whole", SINGLE,
      "if (in_buffer <= l->data_at || in_buffer >= l->packet_size ||",
      "if (in_buffer <= l->data_at || in_buffer > l->packet_size ||",
      "a buffer holding exactly the packet read as a cut packet"),
    v("single-cut-data-end", SINGLE,
      "|| k.data_end <= in_buffer)",
      "|| k.data_end < in_buffer)",
      "a cut packet whose data ends with the buffer read as cut inside its data"),
    v("single-cut-padding", SINGLE,
      "state->known_cut_pending = packet_end_fits(l->length_type, k.padding, k.data_end, size);",
      "state->known_cut_pending = 1;",
      "a cut packet's padding not checked to end the packet"),
    v("single-layout-size", SINGLE,
      "return state->known_layout_set && known_layouts_usable(state) &&\n"
      "           state->known_layout.packet_size == fixed_packet_size(state);",
      "return state->known_layout_set && known_layouts_usable(state);",
      "the single-payload layout used without its packet size compared"),
    v("single-number-present", LAYOUTS,
      "l->number_present = (uint8_t)length_type_present(pf, PF_MEDIA_OBJECT_NUMBER_SHIFT);",
      "l->number_present = 1;",
      "'media object number present' set in single-payload runs without that field"),
    v("single-number-mask", LAYOUTS,
      "l->number_mask = width_mask(number);",
      "l->number_mask = width_mask(number + 1);",
      "the Media Object Number's mask widened by a byte in single-payload runs"),
    v("single-run-padding", RUNS,
      " ||\n            !packet_end_fits(l->length_type, k.padding, k.data_end, size))\n"
      "            break;",
      ")\n            break;",
      "a run's single-payload packet with padding shorter than the packet accepted"),
    # The kept multiple-payload layouts.
    v("multiple-loads-before", MULTIPLE,
      "enum { KNOWN_PAYLOAD_LOADS_BEFORE = 3 };",
      "enum { KNOWN_PAYLOAD_LOADS_BEFORE = 2 };",
      "a payload's loads may reach one byte before the buffer's start"),
    v("multiple-payload-limit", MULTIPLE,
      "if (at > m->payload_limit ||",
      "if (at > m->payload_limit + 1 ||",
      "a kept layout's payload one byte past its limit accepted"),
    v("multiple-replicated-length", MULTIPLE,
      "        field_ending_at(q + m->replicated_end, m->replicated_shift) != m->replicated_length ||\n",
      "",
      "a payload of another Replicated Data Length read with the layout (check removed)"),
    v("multiple-extensions", MULTIPLE,
      " ||\n        state->stream_extensions[q[0] & STREAM_NUMBER_MASK].count != 0)",
      ")",
      "payload extensions skipped by the multiple-payload layouts (check removed)"),
    v("multiple-zero-length", MULTIPLE,
      "if (length == 0 || !fits_in_packet(data, length))",
      "if (!fits_in_packet(data, length))",
      "an empty payload accepted by the layouts (check removed)"),
    v("multiple-data-in-packet", MULTIPLE,
      "if (length == 0 || !fits_in_packet(data, length))",
      "if (length == 0 || !fits_in_packet(data, length - 1))",
      "a payload's data one byte past its packet accepted"),
    v("multiple-length-type", MULTIPLE,
      "if ((flags & ~PAYLOAD_COUNT_MASK) != m->payload_length_type || count == 0)",
      "if (count == 0)",
      "a whole packet of another Payload Length type read with the layout"),
    v("multiple-count-zero", MULTIPLE,
      "if ((flags & ~PAYLOAD_COUNT_MASK) != m->payload_length_type || count == 0)",
      "if ((flags & ~PAYLOAD_COUNT_MASK) != m->payload_length_type)",
      "a whole packet with a payload count of 0 accepted"),
    v("multiple-padding", MULTIPLE,
      "return packet_end_fits(m->length_type, padding, at, size);",
      "return payloads_within_packet(at, size);",
      "a multiple-payload packet with padding shorter than the packet accepted"),
    v("multiple-last-payload", MULTIPLE,
      "for (uint32_t i = 1; i < count; i++)",
      "for (uint32_t i = 1; i <= count; i++)",
      "the last payload of a run's last packet found one payload too far"),
    v("multiple-header-buffer", MULTIPLE,
      "if (fast_left(c) < m->length_end ||",
      "if (fast_left(c) + 1 < m->length_end ||",
      "a payload header one byte longer than the buffer read by the layout"),
    v("multiple-header-before-buffer", MULTIPLE,
      "        (!head_here && (uint64_t)(q - state->buffer) < KNOWN_PAYLOAD_LOADS_BEFORE) ||\n",
      "",
      "a payload's loads reach before the buffer's start (test removed)"),
    v("multiple-head-flags-buffer", MULTIPLE,
      "if (in_buffer <= m->payload_flags_at || in_buffer < sizeof(uint64_t) ||",
      "if (in_buffer < m->payload_flags_at || in_buffer < sizeof(uint64_t) ||",
      "a cut packet's Payload Flags read at the buffer's end"),
    v("multiple-head-signature-buffer", MULTIPLE,
      "in_buffer < sizeof(uint64_t) ||",
      "in_buffer < sizeof(uint64_t) - 1 ||",
      "a cut packet's eight-byte signature load reaches past the buffer"),
    v("multiple-head-count", MULTIPLE,
      " &&\n           (flags & PAYLOAD_COUNT_MASK) != 0;",
      ";",
      "a cut packet with a payload count of 0 accepted"),
    v("multiple-head-length-type", MULTIPLE,
      "return (flags & ~PAYLOAD_COUNT_MASK) == m->payload_length_type &&\n           (flags",
      "return (flags",
      "a cut packet of another Payload Length type read with the layout"),
    v("multiple-number-present", LAYOUTS,
      "m->number_present = (uint8_t)length_type_present(pf, PF_MEDIA_OBJECT_NUMBER_SHIFT);",
      "m->number_present = 1;",
      "'media object number present' set in multiple-payload runs without that field"),
    v("multiple-layout-size", DATA,
      "if (m->packet_size == size && known_payloads_packet(state, m, p, ahead))",
      "if (known_payloads_packet(state, m, p, ahead))",
      "a multiple-payload layout used without its packet size compared"),
    # What learning a layout settles once.
    v("layouts-streaming", LAYOUTS,
      "return state->streaming_behavior <= 0 &&\n           state->Replicated_Data_Length",
      "return state->Replicated_Data_Length",
      "a layout learnt with streaming behaviour on"),
    v("layouts-replicated-fixed", LAYOUTS,
      "state->Replicated_Data_Length >= REPLICATED_DATA_FIXED && first_byte_ok(*first) &&",
      "first_byte_ok(*first) &&",
      "a layout learnt from a payload without the 8 fixed bytes of replicated data"),
    v("layouts-first-byte", LAYOUTS,
      "first_byte_ok(*first) &&\n           packet_sizes_equal(state);",
      "packet_sizes_equal(state);",
      "a layout learnt from a packet whose first byte fails its check"),
    v("layouts-sizes-equal", LAYOUTS,
      "first_byte_ok(*first) &&\n           packet_sizes_equal(state);",
      "first_byte_ok(*first);",
      "a layout learnt in a file without a fixed packet size"),
    v("layouts-data-at", LAYOUTS,
      "return l->data_at <= l->packet_size;",
      "return 1;",
      "a single-payload layout whose data starts past the packet size kept"),
    v("layouts-first-payload-fits", LAYOUTS,
      "if (!fits_in_packet(first_payload, length_end))\n        return 0;\n",
      "",
      "a multiple-payload layout whose first payload header overruns the packet kept"),
    # The packet loop's hand-over to the kept layouts.
    v("data-run-end-complete", DATA,
      "if (read >= limit && last == nullptr && !data_object_complete(state) &&",
      "if (read >= limit && last == nullptr &&",
      "the packet a buffer cuts after a run read past Total Data Packets or the Data Object's end"),
    v("data-one-packet-complete", RUNS,
      "if (!data_object_complete(state) && fast_known_cut_packet(state, l))",
      "if (fast_known_cut_packet(state, l))",
      "the packet a buffer cuts after one whole packet read past the Data Object's end"),
    v("data-packets-complete", DATA,
      "        if (data_object_complete(state))\n            return KNOWN_DATA_OBJECT_COMPLETE;\n"
      "        if (!one_byte_field_fresh(state))",
      "        if (!one_byte_field_fresh(state))",
      "runs of the kept layouts go on after the Data Object is complete (test removed)"),
    v("data-cut-resumed-tail", DATA,
      "state->known_cut_tail > state->buffer_size - rest)",
      "state->known_cut_tail > state->buffer_size - rest + 1)",
      "a resumed cut packet's tail one byte longer than the buffer skipped"),
    v("data-cut-pending-rest", DATA,
      "if (state->bytes_left < state->buffer_size)\n            return known_cut_resumed",
      "if (state->bytes_left <= state->buffer_size)\n            return known_cut_resumed",
      "a cut packet's rest that ends with the buffer resumed without the packet loop"),
    v("data-cut-pending-piece", DATA,
      "if (state->position_in_buffer == 0 && state->bytes_left > state->buffer_size)\n"
      "            return hand_out_resumed_piece",
      "if (state->position_in_buffer == 0 && state->bytes_left >= state->buffer_size)\n"
      "            return hand_out_resumed_piece",
      "a cut packet's rest that ends with the buffer handed out as a middle piece"),
    v("data-cut-packet-fresh", DATA,
      "one_byte_field_unstarted(state) ? state->known_payloads_layouts_set : 0;",
      "state->known_payloads_layouts_set;",
      "a multiple-payload layout tried at a packet start already begun"),
    # Where a payload_cb call inside a run stands.
    v("position-inside-run", POSITION,
      "state->position_in_object > state->start_of_packet;",
      "state->position_in_object >= state->start_of_packet;",
      "a packet start outside a run taken for a place inside one"),
    v("position-single-match", POSITION,
      "if (state->known_layout_set && l->packet_size == size && known_packet_matches(p, l)) {",
      "if (state->known_layout_set && l->packet_size == size) {",
      "a run's packet taken for the single-payload layout's without its signature"),
    v("position-multiple-fit", POSITION,
      " ||\n            !known_payloads_fit(state, p, m))\n            continue;",
      ")\n            continue;",
      "a run's packet found with the first multiple-payload layout of its signature"),
]


# ---------------------------------------------------------------------------
# Scratch trees
# ---------------------------------------------------------------------------

def tree_files(root):
    """The tree's files as git sees them: tracked, and untracked but not ignored."""
    out = subprocess.run(["git", "-C", str(root), "ls-files", "-co", "--exclude-standard", "-z"],
                         check=True, capture_output=True).stdout
    return [f for f in out.decode().split("\0") if f]


def copy_tree(dest):
    """A copy of the tree at dest, updated in place (mtimes kept, so that a
    build directory already there rebuilds only what changed)."""
    for rel in tree_files(ROOT):
        src = ROOT / rel
        if not src.is_file():
            continue
        dst = dest / rel
        if dst.exists() and dst.stat().st_mtime_ns == src.stat().st_mtime_ns and \
                dst.read_bytes() == src.read_bytes():
            continue
        dst.parent.mkdir(parents=True, exist_ok=True)
        shutil.copy2(src, dst)


def check_variants(variants):
    """Problems of variants whose old text is not found exactly once."""
    problems = []
    names = set()
    for var in variants:
        if var.name in names:
            problems.append(f"{var.name}: name used twice")
        names.add(var.name)
        text = (ROOT / var.path).read_text()
        n = text.count(var.old)
        if n != 1:
            problems.append(f"{var.name}: old text found {n} times in {var.path}")
    return problems


def run(cmd, log, cwd=None, env=None, timeout=None):
    """Runs cmd with its output appended to log; its exit code (124 on time-out)."""
    with open(log, "a") as out:
        out.write("$ " + " ".join(str(c) for c in cmd) + "\n")
        out.flush()
        try:
            return subprocess.run(cmd, cwd=cwd, env=env, stdout=out, stderr=subprocess.STDOUT,
                                  stdin=subprocess.DEVNULL, timeout=timeout).returncode
        except subprocess.TimeoutExpired:
            out.write(f"timed out after {timeout} s\n")
            return 124


# A check removed may leave a value or a parameter unused: a warning, not an
# error, in the variants' builds.
LAX_WARNINGS = "-DCMAKE_CXX_FLAGS=" + " ".join(
    "-Wno-error=" + w for w in ("unused-variable", "unused-parameter", "unused-but-set-variable",
                                "unused-function"))
FUZZ_CONFIG = [LAX_WARNINGS, "-DCMAKE_BUILD_TYPE=RelWithDebInfo", "-DASF_DEMUX_FUZZ=ON", "-DASF_DEMUX_SANITIZE=ON",
               "-DASF_DEMUX_BUILD_TESTS=OFF", "-DASF_DEMUX_BUILD_BENCH=OFF",
               "-DASF_DEMUX_BUILD_EXAMPLES=OFF", "-DASF_DEMUX_BUILD_TOOLS=OFF",
               "-DCMAKE_C_COMPILER=clang", "-DCMAKE_CXX_COMPILER=clang++"]
UNIT_CONFIG = [LAX_WARNINGS, "-DCMAKE_BUILD_TYPE=RelWithDebInfo", "-DASF_DEMUX_BUILD_BENCH=OFF",
               "-DASF_DEMUX_BUILD_EXAMPLES=OFF", "-DASF_DEMUX_BUILD_TOOLS=OFF"]
SANITIZER_ENV = {"ASAN_OPTIONS": "detect_leaks=1:abort_on_error=1",
                 "UBSAN_OPTIONS": "print_stacktrace=1:halt_on_error=1"}


class Worker:
    """A scratch tree with its build directories, one variant at a time."""

    def __init__(self, work, index, args):
        self.args = args
        self.tree = work / f"tree-{index}"
        self.log_dir = work / "logs"
        self.fuzz_build = self.tree / "build-fuzz"
        self.unit_build = self.tree / "build-unit"
        self.build_jobs = max(1, MAX_BUILD_JOBS // args.jobs)
        self.applied = None  # (path, original text)

    def setup(self):
        self.tree.mkdir(parents=True, exist_ok=True)
        copy_tree(self.tree)
        log = self.log_dir / f"{self.tree.name}-setup.log"
        log.write_text("")
        builds = [(self.fuzz_build, FUZZ_CONFIG, "fuzz_differential")]
        if self.args.unit_tests:
            builds.append((self.unit_build, UNIT_CONFIG, "asf_demux_tests"))
        for build, config, _ in builds:
            if run(["cmake", "-S", self.tree, "-B", build, "-G", "Ninja"] + config, log) != 0:
                raise SystemExit(f"cmake failed in {build}: see {log}")
        for build, _, target in builds:
            if self.build(build, target, log) != 0 or \
                    (build == self.fuzz_build and self.build(build, "make_seeds", log) != 0):
                raise SystemExit(f"the unmutated tree does not build in {build}: see {log}")

    def build(self, build, target, log):
        return run(["cmake", "--build", build, "-j", str(self.build_jobs), "--target", target], log)

    def apply(self, var):
        path = self.tree / var.path
        text = path.read_text()
        self.applied = (path, text)
        path.write_text(text.replace(var.old, var.new, 1))

    def restore(self):
        if self.applied:
            path, text = self.applied
            path.write_text(text)
            self.applied = None

    def fuzz(self, name, seeds, artifacts):
        """Runs fuzz_differential as CI's fuzz step does; a dict of what it found."""
        corpus = self.tree / "build-fuzz" / "corpus" / name
        shutil.rmtree(corpus, ignore_errors=True)
        corpus.mkdir(parents=True)
        shutil.rmtree(artifacts, ignore_errors=True)
        artifacts.mkdir(parents=True)
        log = self.log_dir / f"{name}.fuzz.log"
        log.write_text("")
        cmd = [self.fuzz_build / "bin" / "fuzz_differential", f"-seed={self.args.seed}",
               "-timeout=10", "-rss_limit_mb=2048", "-max_len=16384",
               f"-dict={self.tree / 'fuzz' / 'asf.dict'}", f"-artifact_prefix={artifacts}/",
               "-print_final_stats=1"]
        cmd += [f"-runs={self.args.runs}"] if self.args.runs else \
            [f"-max_total_time={self.args.seconds}"]
        cmd += [corpus, seeds, self.tree / "tests" / "data" / "fuzz"]
        env = dict(os.environ, **SANITIZER_ENV)
        start = time.monotonic()
        rc = run(cmd, log, env=env, timeout=self.args.seconds + 120 if not self.args.runs else None)
        elapsed = time.monotonic() - start
        shutil.rmtree(corpus, ignore_errors=True)
        return describe_fuzz_run(rc, log.read_text(errors="replace"), elapsed, artifacts)

    def unit_tests(self, name):
        log = self.log_dir / f"{name}.unit.log"
        log.write_text("")
        if self.build(self.unit_build, "asf_demux_tests", log) != 0:
            return {"caught": None, "detail": "build failed"}
        rc = run([self.unit_build / "bin" / "asf_demux_tests", "--gtest_brief=1"], log,
                 cwd=self.unit_build, timeout=900)
        text = log.read_text(errors="replace")
        failed = sorted(set(re.findall(r"^\[  FAILED  \] ([\w/.]+)", text, re.M)))
        if rc == 0:
            return {"caught": False, "failed": [], "detail": ""}
        if failed:
            return {"caught": True, "failed": failed, "detail": f"{len(failed)} failed"}
        return {"caught": True, "failed": [], "detail": "timed out" if rc == 124 else
                f"crashed (exit {rc})"}

    def variant(self, var, seeds, work):
        result = {"name": var.name, "file": var.path, "lax": var.lax}
        log = self.log_dir / f"{var.name}.build.log"
        log.write_text("")
        self.apply(var)
        try:
            if self.args.no_fuzz:
                result["fuzz"] = {"found": None, "detail": "not run"}
            elif self.build(self.fuzz_build, "fuzz_differential", log) != 0:
                result["fuzz"] = {"found": None, "detail": f"build failed, see {log}"}
                return result
            else:
                result["fuzz"] = self.fuzz(var.name, seeds, work / "artifacts" / var.name)
            if self.args.unit_tests:
                result["unit"] = self.unit_tests(var.name)
            return result
        finally:
            if not self.args.keep_applied:
                self.restore()


def describe_fuzz_run(rc, text, elapsed, artifacts):
    """What a fuzzer run found: kind, detail, runs, seconds and the input."""
    stat = re.search(r"^stat::number_of_executed_units:\s*(\d+)", text, re.M)
    statuses = re.findall(r"^#(\d+)\s", text, re.M)
    runs = int(stat.group(1)) if stat else int(statuses[-1]) if statuses else 0
    inputs = sorted(str(p) for p in artifacts.iterdir()) if artifacts.exists() else []
    found = {"found": rc != 0, "runs": runs, "seconds": round(elapsed, 1), "inputs": inputs}
    if rc == 0:
        found.update(kind="", detail="")
        return found
    broken = re.search(r"^INVARIANT BROKEN: (.*)$", text, re.M)
    asan = re.search(r"^SUMMARY: (AddressSanitizer: \S+|UndefinedBehaviorSanitizer: \S+)", text,
                     re.M)
    ubsan = re.search(r"runtime error: (.*)$", text, re.M)
    if broken:
        # The call and what differed: the line and the two that follow it.
        at = text.index(broken.group(0))
        lines = text[at:].splitlines()[:3]
        found.update(kind="difference",
                     detail=" ".join(l.strip() for l in lines)[len("INVARIANT BROKEN: "):])
    elif ubsan:
        found.update(kind="undefined behaviour", detail=ubsan.group(1).strip())
    elif asan:
        found.update(kind="address", detail=asan.group(1))
    elif "ERROR: libFuzzer: timeout" in text:
        found.update(kind="hang", detail="timeout")
    elif "out-of-memory" in text:
        found.update(kind="memory", detail="out of memory")
    elif "deadly signal" in text:
        found.update(kind="crash", detail="deadly signal")
    else:
        found.update(kind="failed", detail=f"exit {rc}")
    return found


# ---------------------------------------------------------------------------
# The table
# ---------------------------------------------------------------------------

def fuzz_cell(f):
    if f.get("found") is None:
        return f.get("detail", "not run")
    if not f["found"]:
        return f"no ({f['runs']} runs)"
    return f"yes, {f['kind']}, run {f['runs']}, {f['seconds']:.0f} s"


def unit_cell(u):
    if u is None:
        return "-"
    if u.get("caught") is None:
        return u.get("detail", "not run")
    if not u["caught"]:
        return "no"
    names = u.get("failed", [])
    shown = ", ".join(names[:2]) + (f" +{len(names) - 2}" if len(names) > 2 else "")
    return f"yes: {shown}" if names else f"yes: {u['detail']}"


def table(results, seconds_label):
    rows = [f"| variant | file | made too lax | fuzzer within {seconds_label} | unit tests |",
            "| --- | --- | --- | --- | --- |"]
    for r in results:
        rows.append(f"| {r['name']} | {Path(r['file']).name} | {r['lax']} | "
                    f"{fuzz_cell(r['fuzz'])} | {unit_cell(r.get('unit'))} |")
    rows.append("")
    if any(r["fuzz"].get("detail") != "not run" for r in results):
        found = sum(1 for r in results if r["fuzz"].get("found"))
        rows.append(f"{found} of {len(results)} variants found by the fuzzer within {seconds_label}.")
    if any("unit" in r for r in results):
        caught = sum(1 for r in results if r.get("unit", {}).get("caught"))
        rows.append(f"{caught} of {len(results)} caught by the unit tests.")
    return "\n".join(rows)


def selected(patterns):
    if not patterns:
        return list(VARIANTS)
    wanted = [p.strip() for p in patterns.split(",") if p.strip()]
    out = [var for var in VARIANTS if any(fnmatch.fnmatch(var.name, p) for p in wanted)]
    unknown = [p for p in wanted if not any(fnmatch.fnmatch(var.name, p) for var in VARIANTS)]
    if unknown:
        raise SystemExit(f"no variant named {', '.join(unknown)} (see --list)")
    return out


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0],
                                     formatter_class=argparse.RawDescriptionHelpFormatter,
                                     epilog="\n\n".join(__doc__.split("\n\n")[1:]))
    parser.add_argument("--seconds", type=int, default=int(os.environ.get("ASF_FUZZ_SECONDS", 20)),
                        help="fuzzing time per variant (default: ASF_FUZZ_SECONDS or 20, as CI)")
    parser.add_argument("--runs", type=int, default=0,
                        help="a fixed number of fuzzer runs per variant instead of a time")
    parser.add_argument("--seed", type=int, default=1, help="libFuzzer's -seed (default 1)")
    parser.add_argument("--jobs", type=int, default=2,
                        help=f"variants at once, each fuzzing on one core (at most {MAX_FUZZ_JOBS})")
    parser.add_argument("--only", help="comma-separated variant names or globs")
    parser.add_argument("--unit-tests", action="store_true",
                        help="also build and run asf_demux_tests on each variant (slower)")
    parser.add_argument("--no-fuzz", action="store_true",
                        help="with --unit-tests: the unit tests alone")
    parser.add_argument("--work", type=Path, default=ROOT / "build-mutants",
                        help="scratch trees, builds, logs and inputs (default build-mutants/)")
    parser.add_argument("--markdown", type=Path, help="write the table to this file too")
    parser.add_argument("--json", type=Path, help="write one JSON line per variant to this file")
    parser.add_argument("--keep-applied", action="store_true",
                        help="leave the (last) variant applied in its scratch tree")
    parser.add_argument("--skip-baseline", action="store_true",
                        help="do not fuzz the unmutated tree first")
    parser.add_argument("--list", action="store_true", help="list the variants and stop")
    args = parser.parse_args()
    if not 1 <= args.jobs <= MAX_FUZZ_JOBS:
        parser.error(f"--jobs must be from 1 to {MAX_FUZZ_JOBS}")
    if args.no_fuzz and not args.unit_tests:
        parser.error("--no-fuzz needs --unit-tests")

    variants = selected(args.only)
    problems = check_variants(variants)
    if args.list:
        for var in variants:
            print(f"{var.name:32} {var.path:28} {var.lax}")
        for p in problems:
            print("error: " + p, file=sys.stderr)
        return 1 if problems else 0
    if problems:
        for p in problems:
            print("error: " + p, file=sys.stderr)
        return 1

    work = args.work.resolve()
    (work / "logs").mkdir(parents=True, exist_ok=True)
    jobs = min(args.jobs, len(variants))
    args.jobs = jobs
    workers = [Worker(work, i, args) for i in range(jobs)]
    print(f"setting up {jobs} scratch tree(s) in {work}", flush=True)
    with concurrent.futures.ThreadPoolExecutor(jobs) as pool:
        list(pool.map(Worker.setup, workers))

    seeds = work / "seeds"
    shutil.rmtree(seeds, ignore_errors=True)
    if run([workers[0].fuzz_build / "bin" / "make_seeds", workers[0].tree / "tests" / "data", seeds],
           work / "logs" / "seeds.log") != 0:
        raise SystemExit("make_seeds failed")
    label = f"{args.runs} runs" if args.runs else f"{args.seconds} s"

    if not args.skip_baseline and not args.no_fuzz:
        base = workers[0].fuzz("unmutated", seeds, work / "artifacts" / "unmutated")
        if base["found"]:
            print(f"the unmutated tree shows a difference: {base['detail']}\n"
                  f"input: {base['inputs']}", file=sys.stderr)
            return 2
        print(f"unmutated tree: no difference in {label} ({base['runs']} runs)", flush=True)

    free = list(workers)
    lock = threading.Lock()
    results = {}

    def one(var):
        with lock:
            w = free.pop()
        try:
            r = w.variant(var, seeds, work)
        finally:
            with lock:
                free.append(w)
        with lock:
            results[var.name] = r
            line = f"{var.name:32} fuzzer: {fuzz_cell(r['fuzz'])}"
            if "unit" in r:
                line += f"; unit tests: {unit_cell(r['unit'])}"
            print(line, flush=True)
        return r

    with concurrent.futures.ThreadPoolExecutor(jobs) as pool:
        list(pool.map(one, variants))
    ordered = [results[var.name] for var in variants]
    text = table(ordered, label)
    print()
    print(text)
    if args.markdown:
        args.markdown.write_text(text + "\n")
    if args.json:
        with open(args.json, "w") as out:
            for r in ordered:
                out.write(json.dumps(r) + "\n")
    broken = [r for r in ordered if r["fuzz"].get("detail", "").startswith("build failed") or
              r.get("unit", {}).get("detail") == "build failed"]
    return 1 if broken else 0


if __name__ == "__main__":
    sys.exit(main())
