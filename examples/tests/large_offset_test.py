#!/usr/bin/env python3
"""player_loop past 2 GiB: the first packet of a sample file, placed as packet
K of a sparse file so that it starts beyond 2^31 bytes (and beyond 2^32), must
give what it gives as packet 0 of a file that holds only it.

    large_offset_test.py PLAYER SAMPLE.wmv [CROSS_CC INCLUDE_DIR EXAMPLE_C]

With a cross compiler for a 32-bit target, the example is also compiled for
it and must call the 64-bit positioning function of its C library.
"""
import os
import struct
import subprocess
import sys
import tempfile

FILE_PROPERTIES = bytes.fromhex("a1dcab8c47a9cf118ee400c00c205365")


def main():
    player, sample = sys.argv[1], sys.argv[2]
    data = open(sample, "rb").read()
    header_size = struct.unpack_from("<Q", data, 16)[0]
    fp = data.find(FILE_PROPERTIES, 0, header_size)
    packet_size = struct.unpack_from("<I", data, fp + 96)[0]
    first = header_size + 50
    packet0 = data[first : first + packet_size]

    def file_with(packets, at):
        """The header, a Data Object head declaring `packets` packets, and
        packet 0 of the sample as packet `at` (the others left as holes)."""
        head = bytearray(data[:first])
        struct.pack_into("<Q", head, header_size + 16, 50 + packets * packet_size)
        struct.pack_into("<Q", head, header_size + 40, packets)
        struct.pack_into("<Q", head, fp + 56, packets)  # Data Packets Count
        return bytes(head), first + at * packet_size

    failures = 0
    with tempfile.TemporaryDirectory() as tmp:
        outputs = {}
        for name, k in [("small", 0), ("past_2GiB", (2**31 + 4096) // packet_size), ("past_4GiB", (2**32 + 4096) // packet_size)]:
            head, offset = file_with(k + 1, k)
            path = os.path.join(tmp, name + ".wmv")
            with open(path, "wb") as f:
                f.write(head)
                f.seek(offset)
                f.write(packet0)
            r = subprocess.run([player, path, str(k)], stdout=subprocess.PIPE, stderr=subprocess.PIPE)
            outputs[name] = (r.returncode, r.stdout.decode())
            os.unlink(path)
        small = outputs["small"]
        if small[0] != 0 or "stream" not in small[1]:
            print("FAIL: packet 0 of the small file: %r" % (small,))
            failures += 1
        for name in ["past_2GiB", "past_4GiB"]:
            if outputs[name] != small:
                print("FAIL: %s: %r, want %r" % (name, outputs[name], small))
                failures += 1
        if len(sys.argv) > 5:
            cc, include, example = sys.argv[3:6]
            obj = os.path.join(tmp, "player_loop.o")
            r = subprocess.run([cc, "-std=c99", "-pedantic", "-Wall", "-Wextra", "-Werror", "-I", include,
                                "-c", example, "-o", obj], stderr=subprocess.PIPE)
            if r.returncode != 0:
                print("FAIL: %s cannot compile the example: %s" % (cc, r.stderr.decode()))
                failures += 1
            else:
                nm = subprocess.run(["nm", "-u", obj], stdout=subprocess.PIPE).stdout.decode().split()
                if "fseeko64" not in nm:
                    print("FAIL: compiled by %s the example does not call fseeko64: %r" % (cc, nm))
                    failures += 1
    print("large offsets: %d failures" % failures)
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
