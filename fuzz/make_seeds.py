#!/usr/bin/env python3
"""Writes the fuzzers' seed corpora from the real TGA samples and a few
hand-made packet streams. The corpora also keep, beside what this script
writes, the inputs of the hour-long runs that added coverage (found-*) and
every finding's input (finding-*). Run from the top of the checkout:

    python3 fuzz/make_seeds.py [SAMPLES_DIR]

SAMPLES_DIR is the real-world corpus, tests/samples/files unless given.

fuzz/corpus/open/: every sample of 64 KiB or less and every file of the
bad-file corpus (tests/bad/files), each followed by three bytes
that set up the host (see fuzz_open.cpp); here 0, 0, 0: every colour mode
accepted, no allocation fails, the user never stops.

fuzz/corpus/save/: a small image for each colour mode, depth and channel
count, with and without a resource block, and images at the widest rows
each depth allows and one pixel wider (layout in fuzz_save.cpp).

fuzz/corpus/rle/: three bytes describing a small image (bytes per pixel less
one in bits 0-1, right-to-left in bit 2, top-down in bit 3, colour-mapped in
bit 4; the stream put just before the data buffer's first refill in bit 5;
width less one; height less one) followed by run-length packets. With bit 5
the next byte says how many bytes before the refill the packets begin.
"""
import os
import struct
import sys

top = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
samples = sys.argv[1] if len(sys.argv) > 1 else os.path.join(top, "tests", "samples", "files")
out = os.path.join(top, "fuzz", "corpus", "rle")
os.makedirs(out, exist_ok=True)


def write(name, data):
    with open(os.path.join(out, name), "wb") as f:
        f.write(data)


def config(bpp, rtl, topdown, indexed, width, rows):
    flags = (bpp - 1) | (4 if rtl else 0) | (8 if topdown else 0) | (16 if indexed else 0)
    return bytes([flags, min(width, 256) - 1, (min(rows, 48) - 1)])


# Real packet streams: the pixel data of every run-length encoded sample.
for folder in sorted(os.listdir(samples)):
    path = os.path.join(samples, folder)
    if not os.path.isdir(path):
        continue
    for name in sorted(os.listdir(path)):
        with open(os.path.join(path, name), "rb") as f:
            data = f.read()
        if len(data) < 18:
            continue
        id_len, cm_type, img_type = data[0], data[1], data[2]
        cm_len, cm_bits = struct.unpack_from("<HB", data, 5)
        width, height, depth, desc = struct.unpack_from("<HHBB", data, 12)
        if img_type not in (9, 10, 11) or depth not in (8, 16, 24, 32) or width == 0 or height == 0:
            continue
        start = 18 + id_len + (cm_len * ((cm_bits + 7) // 8) if cm_type else 0)
        stream = data[start:start + 4096]
        seed = config(depth // 8, desc & 0x10, desc & 0x20, img_type == 9, width, height) + stream
        write("%s-%s" % (folder, name.replace(".tga", "")), seed)

# Hand-made streams: a run of exactly 128, a packet across a row end, one
# packet covering the whole image, and a stream cut inside a packet.
write("run128-gray", config(1, 0, 0, 0, 128, 1) + bytes([0xFF, 7]))
write("across-rows-rgb", config(3, 0, 1, 0, 2, 2) + bytes([0x82, 1, 2, 3, 0x00, 4, 5, 6]))
write("whole-image-16", config(2, 1, 0, 0, 8, 8) + bytes([0xBF, 0x1F, 0x7C]))
write("cut-mid-packet", config(4, 0, 0, 0, 4, 1) + bytes([0x03, 1, 2, 3, 4, 5]))
write("indexed-right", config(1, 1, 1, 1, 3, 1) + bytes([0x02, 0, 1, 2]))
# Packets across the first refill of the data buffer: a raw packet and a
# run packet whose bytes straddle it, for each pixel size.
for bpp in (1, 2, 3, 4):
    for lead in (1, 2, bpp + 1, 64):
        raw = bytes([0x7F]) + bytes((i * 13) & 0xFF for i in range(128 * bpp))
        run = bytes([0xFF]) + bytes(range(1, bpp + 1))
        cfg = bytearray(config(bpp, bpp == 3, 0, 0, 64, 4))
        cfg[0] |= 32
        write("refill-%dbpp-lead%d" % (bpp, lead), bytes(cfg) + bytes([lead]) + run + raw + run)

# The open path: the smaller real samples as they are, with the default host.
open_out = os.path.join(top, "fuzz", "corpus", "open")
os.makedirs(open_out, exist_ok=True)
for folder in sorted(os.listdir(samples)):
    path = os.path.join(samples, folder)
    if not os.path.isdir(path):
        continue
    for name in sorted(os.listdir(path)):
        with open(os.path.join(path, name), "rb") as f:
            data = f.read()
        if len(data) > 65536:
            continue
        with open(os.path.join(open_out, "%s-%s" % (folder, name.replace(".tga", ""))), "wb") as f:
            f.write(data + bytes([0, 0, 0]))

# The save path: every mode, each recorded depth (and none), three to six
# channels, with and without a block; one image tall enough for two bands.
save_out = os.path.join(top, "fuzz", "corpus", "save")
os.makedirs(save_out, exist_ok=True)
body = bytes((i * 7 + 3) & 0xFF for i in range(256))
for mode, mode_name in ((0, "gray"), (1, "indexed"), (2, "rgb")):
    for depth in (0, 1, 2, 3) if mode == 2 else (0,):
        for extra in (0, 1, 3) if mode == 2 else (0,):
            for block in (0, 1):
                config = mode | (depth << 2) | (block << 4) | (extra << 5)
                name = "%s-d%d-c%d%s" % (mode_name, (0, 16, 24, 32)[depth], 3 + extra if mode == 2 else 1,
                                         "-block" if block else "")
                with open(os.path.join(save_out, name), "wb") as f:
                    f.write(bytes([config, 6, 4, 9]) + body)
with open(os.path.join(save_out, "rgb-d32-c4-two-bands"), "wb") as f:
    f.write(bytes([2 | (3 << 2) | (1 << 5), 255, 80, 0]) + body)
# Four times as tall: pixel data beyond one 65532-byte data buffer.
for name, config in (("gray-tall", 0x80), ("indexed-tall", 0x81), ("rgb-d16-tall", 0x82 | (1 << 2)),
                     ("rgb-d32-c3-tall", 0x82 | (3 << 2)), ("rgb-d24-c4-tall", 0x82 | (2 << 2) | (1 << 5))):
    with open(os.path.join(save_out, name), "wb") as f:
        f.write(bytes([config, 255, 95, 0]) + body)
with open(os.path.join(save_out, "indexed-wide-block"), "wb") as f:
    f.write(bytes([1 | (1 << 4), 255, 20, 255]) + body)
# At the limit (byte 2 from 192 up): two rows at the widest each depth's rows
# allow (byte 1 = 127), and one pixel wider (128), which Estimate Start must
# refuse.
for name, config in (("gray", 0), ("indexed", 1), ("rgb-d16-c3", 2 | (1 << 2)), ("rgb-d0-c3", 2),
                     ("rgb-d24-c4", 2 | (2 << 2) | (1 << 5)), ("rgb-d32-c3", 2 | (3 << 2)),
                     ("rgb-d0-c4", 2 | (1 << 5))):
    for width, suffix in ((127, "widest"), (128, "too-wide")):
        with open(os.path.join(save_out, "%s-%s" % (name, suffix)), "wb") as f:
            f.write(bytes([config, width, 193, 0]) + body)

bad = os.path.join(top, "tests", "bad", "files")
for name in sorted(os.listdir(bad)):
    with open(os.path.join(bad, name), "rb") as f:
        data = f.read()
    with open(os.path.join(open_out, "bad-" + name.replace(".tga", "")), "wb") as f:
        f.write(data + bytes([0, 0, 0]))
