#!/usr/bin/env python3
"""Writes the bad-file corpus: one small TGA file per class of malformed
input, and tests/bad/MANIFEST with what opening each must give, in the format
of the sample MANIFEST:

    NAME  error CODE            # why
    NAME  MODE WIDTH HEIGHT SHA # why (MODE gray, indexed, rgb or rgba; SHA
                                  the SHA-256 of the decoded raster: rows
                                  top-down, gray one byte, indexed expanded
                                  through the palette to red, green, blue,
                                  rgb and rgba by channel)

Run from the top of the checkout: python3 tests/bad/make_bad_files.py
"""
import hashlib
import os
import struct

HERE = os.path.dirname(os.path.abspath(__file__))
FILES = os.path.join(HERE, "files")

UNSUPPORTED = -30500
BAD_FILE = -30501
END_OF_DATA = -19

SIGNATURE = b"TRUEVISION-XFILE"

entries = []


def header(id_len=0, cm_type=0, img_type=3, cm_first=0, cm_len=0, cm_bits=0, width=4, height=2, depth=8,
           desc=0x20):
    return struct.pack("<BBBHHBHHHHBB", id_len, cm_type, img_type, cm_first, cm_len, cm_bits, 0, 0,
                       width & 0xFFFF, height & 0xFFFF, depth, desc)


def footer(extension=0, directory=0, dot=b".", signature=SIGNATURE):
    return struct.pack("<II", extension & 0xFFFFFFFF, directory & 0xFFFFFFFF) + signature + dot + b"\0"


def directory(entries_, count=None):
    out = struct.pack("<H", (len(entries_) if count is None else count) & 0xFFFF)
    for tag, offset, size in entries_:
        out += struct.pack("<HII", tag, offset & 0xFFFFFFFF, size & 0xFFFFFFFF)
    return out


def sha(raster):
    return hashlib.sha256(bytes(raster)).hexdigest()


def error(name, data, code, why):
    entries.append((name, data, "error %d" % code, why))


def opens(name, data, mode, width, height, raster, why):
    entries.append((name, data, "%s %d %d %s" % (mode, width, height, sha(raster)), why))


# ---- Well-formed pieces the malformed files are made from ----------------

# A 4 x 2 grayscale image, top-down: pixel values 10, 20, ... 80.
GRAY = bytes(range(10, 90, 10))
GRAY_FILE = header() + GRAY


def rgb_of_gray(values):
    return [c for v in values for c in (v, v, v)]


# A 4 x 2 colour-mapped image with a 4-entry, 24-bit colour map (blue, green,
# red in the file) and an image ID of 3 bytes.
MAP = bytes([0, 0, 255, 0, 255, 0, 255, 0, 0, 9, 9, 9])  # red, green, blue, dark gray
MAP_RGB = {0: (255, 0, 0), 1: (0, 255, 0), 2: (0, 0, 255), 3: (9, 9, 9)}
INDICES = bytes([0, 1, 2, 3, 3, 2, 1, 0])


def indexed_raster(indices, colours):
    return [c for i in indices for c in colours.get(i, (0, 0, 0))]


MAPPED_HEADER = header(id_len=3, cm_type=1, img_type=1, cm_len=4, cm_bits=24)
MAPPED = MAPPED_HEADER + b"ID!" + MAP + INDICES

# ---- Header limits ---------------------------------------------------------

error("empty", b"", BAD_FILE, "no header at all")
error("header-17-bytes", GRAY_FILE[:17], BAD_FILE, "one byte short of a header")
opens("tiny-19-bytes", header(width=1, height=1) + b"\x33", "gray", 1, 1, [0x33],
      "shorter than a footer: read as a file without one, decided by its header")
error("colormap-type-2", header(cm_type=2) + GRAY, BAD_FILE, "colour map types above 1 are not TGA")
for t in (0, 4, 8, 12, 255):
    error("image-type-%d" % t, header(img_type=t) + GRAY, BAD_FILE, "no such image type")
for what, w, h in (("width", 0, 2), ("width", 30001, 2), ("width", 0x8000, 2), ("width", 0xFFFF, 2),
                   ("height", 4, 0), ("height", 4, 30001), ("height", 4, 0x8000)):
    value = w if what == "width" else h
    error("%s-%d" % (what, value), header(width=w, height=h) + GRAY, BAD_FILE,
          "dimensions run from 1 to 30000")
# The widest and tallest images accepted: one run-length packet per 128
# pixels keeps the files small.
wide_packets = b"".join(bytes([0x80 | (n - 1), 7]) for n in [128] * 234 + [30000 - 234 * 128])
opens("width-30000", header(img_type=11, width=30000, height=1) + wide_packets, "gray", 30000, 1,
      [7] * 30000, "the widest image accepted")
opens("height-30000", header(img_type=11, width=1, height=30000) + wide_packets, "gray", 1, 30000,
      [7] * 30000, "the tallest image accepted")
# Rows of the file must fit the 65532-byte work buffers.
error("row-bytes-65536", header(img_type=2, depth=32, width=16384, height=1), BAD_FILE,
      "a 32-bit row of 16384 pixels is 65536 bytes, more than the 65532-byte buffers")
error("row-bytes-90000", header(img_type=2, depth=24, width=30000, height=1), BAD_FILE,
      "a 24-bit row of 30000 pixels is 90000 bytes")
error("line-buffer-over-65532", header(img_type=10, depth=32, width=16383, height=1), BAD_FILE,
      "65532-byte rows fit, but not with the run-length line buffer's room for one more packet")
row_65532 = bytes(range(256)) * 255 + bytes(range(252))
opens("row-bytes-65532", header(img_type=2, depth=32, width=16383, height=1, desc=0x28) + row_65532,
      "rgba", 16383, 1, [c for i in range(0, 65532, 4) for c in (row_65532[i + 2], row_65532[i + 1],
                                                                    row_65532[i], row_65532[i + 3])],
      "a 65532-byte row is the largest the buffers take")

# ---- Colour maps -----------------------------------------------------------

error("colormap-length-0", header(cm_type=1, img_type=1, cm_len=0, cm_bits=24) + INDICES, BAD_FILE,
      "a colour-mapped image with an empty colour map")
error("colormap-length-65535", header(cm_type=1, img_type=1, cm_len=65535, cm_bits=24) + MAP + INDICES, BAD_FILE,
      "the length is a signed count; 65535 is -1, a map that would end before it begins")
error("colormap-length-0x8000", header(cm_type=1, img_type=1, cm_len=0x8000, cm_bits=24) + MAP + INDICES, BAD_FILE,
      "a signed length of -32768")
error("colormap-first-0x8000", header(cm_type=1, img_type=1, cm_first=0x8000, cm_len=4, cm_bits=24) + MAP + INDICES,
      BAD_FILE, "a first index of -32768 as the signed value")
error("colormap-entry-8", header(cm_type=1, img_type=1, cm_len=4, cm_bits=8) + bytes(4) + INDICES, BAD_FILE,
      "entries of 8 bits are no colour the plug-in can load")
opens("colormap-first-256", header(cm_type=1, img_type=1, cm_first=256, cm_len=4, cm_bits=24) + MAP + INDICES,
      "indexed", 4, 2, indexed_raster(INDICES, {}),
      "entries from index 256 on have no palette position; the pixels' colours stay black")
beyond = bytes([0, 1, 200, 255, 3, 2, 1, 0])
opens("pixel-index-beyond-map", header(cm_type=1, img_type=1, cm_len=4, cm_bits=24) + MAP + beyond,
      "indexed", 4, 2, indexed_raster(beyond, MAP_RGB),
      "indices 200 and 255 name no entry of the 4-entry map; they show as black, the rest as mapped")
error("indices-16-bit", header(cm_type=1, img_type=1, cm_len=4, cm_bits=24, depth=16) + MAP + bytes(16),
      UNSUPPORTED, "colour-mapped pixels are 8-bit indices")
error("colormapped-without-map", header(cm_type=0, img_type=1, cm_len=4, cm_bits=24) + MAP + INDICES,
      UNSUPPORTED, "a colour-mapped image whose colour map type says none")
error("colormap-past-end", header(cm_type=1, img_type=1, cm_len=256, cm_bits=24) + MAP, BAD_FILE,
      "the file ends inside its colour map")

# ---- Depths by type ----------------------------------------------------------

for t in (1, 2, 3, 9, 10, 11):
    for depth in (0, 1, 15, 40, 64):
        mapped = t in (1, 9)
        h = header(cm_type=1 if mapped else 0, img_type=t, cm_len=4 if mapped else 0, cm_bits=24 if mapped else 0,
                   depth=depth)
        error("type-%d-depth-%d" % (t, depth), h + (MAP if mapped else b"") + bytes(64), UNSUPPORTED,
              "depth %d is not one type %d is read at" % (depth, t))

# ---- Run-length streams ------------------------------------------------------

# 1 x 2 pixels: a run of 128 covers both rows and 126 pixels more than the
# image has; the line buffer holds a row less one pixel plus a whole packet.
opens("rle-run-overruns-line", header(img_type=11, width=1, height=2) + bytes([0xFF, 42]), "gray", 1, 2, [42, 42],
      "a packet longer than the rest of the image: the surplus is dropped")
opens("rle-raw-overruns-line", header(img_type=11, width=1, height=2) + bytes([0x7F]) + bytes(range(128)), "gray",
      1, 2, [0, 1], "a raw packet longer than the rest of the image")
error("rle-ends-mid-packet", header(img_type=11, width=4, height=2) + bytes([0x07, 1, 2, 3]), END_OF_DATA,
      "a raw packet of 8 pixels cut after 3")
error("rle-ends-after-header-byte", header(img_type=10, depth=24, width=4, height=2) + bytes([0x87]), END_OF_DATA,
      "a run packet with no pixel")
error("rle-no-pixel-data", header(img_type=11, width=4, height=2), END_OF_DATA, "no packets at all")
opens("rle-one-packet-whole-image", header(img_type=11, width=8, height=8) + bytes([0xBF, 5]), "gray", 8, 8,
      [5] * 64, "a single run of 64 pixels is the whole 8 x 8 image")
opens("rle-packets-across-rows", header(img_type=10, depth=24, width=3, height=2, desc=0x20) +
      bytes([0x84, 1, 2, 3, 0x00, 4, 5, 6]), "rgb", 3, 2, [3, 2, 1] * 5 + [6, 5, 4],
      "a run of 5 pixels across the row end, then one raw pixel")

# ---- Truncation at every section boundary and inside the pixel data ----------

# A TGA 2.0 file: header, image ID, colour map, pixels, a developer
# directory with a tag-20 entry, the block, and the footer.
BLOCK = b"host-resources!"
pix_at = 18 + 3 + len(MAP)
dir_at = pix_at + len(INDICES)
block_at = dir_at + 12
foot_at = block_at + len(BLOCK)
FULL = MAPPED + directory([(20, block_at, len(BLOCK))]) + BLOCK + footer(0, dir_at)
assert len(FULL) == foot_at + 26
MAPPED_RASTER = indexed_raster(INDICES, MAP_RGB)
opens("complete-2.0", FULL, "indexed", 4, 2, MAPPED_RASTER, "the well-formed file the truncations are cut from")
for name, at, code, why in (
        ("cut-in-header", 10, BAD_FILE, "half a header"),
        ("cut-after-header", 18, BAD_FILE, "the file ends where the image ID begins"),
        ("cut-in-image-id", 20, BAD_FILE, "the file ends inside the image ID"),
        ("cut-after-image-id", 21, BAD_FILE, "the file ends where the colour map begins"),
        ("cut-in-colormap", 26, BAD_FILE, "the file ends inside the colour map"),
        ("cut-after-colormap", pix_at, END_OF_DATA, "the colour map is whole, no pixel follows"),
        ("cut-in-pixels", pix_at + 5, END_OF_DATA, "five of eight pixels"),
):
    error(name, FULL[:at], code, why)
for name, at, why in (
        ("cut-after-pixels", dir_at, "the pixels are whole; without a footer nothing else is looked for"),
        ("cut-in-directory", dir_at + 5, "a file without footer: the directory's bytes trail the pixels unread"),
        ("cut-after-directory", block_at, "likewise"),
        ("cut-in-block", block_at + 4, "likewise"),
        ("cut-before-footer", foot_at, "likewise"),
        ("cut-in-footer", foot_at + 13, "the last 26 bytes are no footer"),
        ("cut-last-byte", len(FULL) - 1, "the footer lacks its closing 0, so the signature is not where a footer's is"),
):
    opens(name, FULL[:at], "indexed", 4, 2, MAPPED_RASTER, why)
# The same cuts in a file read by the straight reader (24-bit, left to right).
RGB_PIXELS = bytes(range(24))
rgb_file = header(img_type=2, depth=24, width=4, height=2) + RGB_PIXELS
error("cut-straight-in-pixels", rgb_file[:18 + 10], END_OF_DATA, "the straight reader too ends at the pixel data")
error("cut-straight-no-pixels", rgb_file[:18], END_OF_DATA, "a 24-bit header and nothing more")
error("cut-right-to-left-in-pixels", header(img_type=2, depth=24, width=4, height=2, desc=0x30) + RGB_PIXELS[:11],
      END_OF_DATA, "the right-to-left decoder at the end of the data")
error("cut-16-bit-in-pixels", header(img_type=2, depth=16, width=4, height=2) + bytes(9), END_OF_DATA,
      "the 16-bit decoder at the end of the data")
error("cut-indexed-footer-region", MAPPED_HEADER + b"ID!" + MAP + INDICES[:5] + footer(), END_OF_DATA,
      "a footer after five of eight pixels: the footer is no pixel data")

# ---- Footers -------------------------------------------------------------------

opens("footer-near-miss", MAPPED + footer(signature=b"TRUEVISION-XFILF"), "indexed", 4, 2, MAPPED_RASTER,
      "one letter off: a file without footer, the 26 bytes trail the pixels")
error("footer-signature-then-bang", MAPPED + footer(dot=b"!"), BAD_FILE, "the signature must be followed by '.'")
opens("footer-without-sections", MAPPED + footer(), "indexed", 4, 2, MAPPED_RASTER, "a footer naming no section")
# Directory offsets. A count word of 0 sits at offset 8 (the x origin).
error("directory-before-pixels", MAPPED + footer(0, 8), END_OF_DATA,
      "the directory would begin inside the header, so no pixel data lies before it")
error("directory-inside-pixels", MAPPED_HEADER + b"ID!" + MAP + bytes(8) + footer(0, pix_at + 2), END_OF_DATA,
      "the directory begins after two pixels: the pixel data ends there")
error("directory-past-end", MAPPED + footer(0, len(MAPPED) + 1000), BAD_FILE,
      "the directory lies past the end of the file")
error("directory-offset-negative", MAPPED + footer(0, -5), BAD_FILE, "an offset before the start of the file")
# Extension offsets: the area is never read, only its size weighed.
error("extension-before-pixels", MAPPED + footer(8, 0), END_OF_DATA,
      "an extension area from offset 8 leaves no pixel data")
error("extension-inside-pixels", MAPPED + footer(pix_at + 2, 0), END_OF_DATA,
      "an extension area from the third pixel on")
opens("extension-past-end", MAPPED + footer(len(MAPPED) + 1000, 0), "indexed", 4, 2, MAPPED_RASTER,
      "an extension area past the end is never read; the pixel data stays bounded by the file")
# Directory contents.
with_dir = lambda d: MAPPED + d + footer(0, dir_at)  # noqa: E731
opens("directory-count-0", with_dir(directory([], count=0)), "indexed", 4, 2, MAPPED_RASTER, "an empty directory")
opens("directory-count-0x8000", with_dir(directory([(20, block_at, len(BLOCK))], count=0x8000) + BLOCK), "indexed",
      4, 2, MAPPED_RASTER, "a count of 0x8000 is negative as the signed count: no entries, no block")
opens("directory-without-tag-20", with_dir(directory([(7, 0, 0), (21, 0, 4)])), "indexed", 4, 2, MAPPED_RASTER,
      "no tag-20 entry: no block")
error("directory-count-past-end", with_dir(directory([(7, 0, 0)], count=5)), BAD_FILE,
      "five entries named, the file ends after one")
error("tag-20-past-end", with_dir(directory([(20, block_at, 1000)]) + BLOCK), BAD_FILE,
      "the block would end past the end of the file")
error("tag-20-of-2-gib", with_dir(directory([(20, block_at, 0x7FFFFFFF)]) + BLOCK), BAD_FILE,
      "a 2 GiB block is refused before any handle is asked for")
error("tag-20-offset-past-end", with_dir(directory([(20, 0x7FFFFF00, 4)]) + BLOCK), BAD_FILE,
      "the block begins past the end of the file")
error("tag-20-negative-size", with_dir(directory([(20, block_at, -4)]) + BLOCK), BAD_FILE, "a block of negative size")
opens("tag-20-empty", with_dir(directory([(20, block_at, 0)]) + BLOCK), "indexed", 4, 2, MAPPED_RASTER,
      "a tag-20 entry of size 0: no block")

# ---- Image ID ----------------------------------------------------------------

error("image-id-255-past-end", header(id_len=255) + GRAY, BAD_FILE,
      "a 255-byte image ID in a file of 26 bytes: the pixel data would begin past the end")
opens("image-id-255", header(id_len=255) + bytes(255) + GRAY, "gray", 4, 2, list(GRAY), "the longest image ID")


def main():
    os.makedirs(FILES, exist_ok=True)
    for old in os.listdir(FILES):
        os.remove(os.path.join(FILES, old))
    names = set()
    width = max(len(e[0]) for e in entries) + 4
    lines = [
        "# The bad-file corpus: what opening each file of files/ must give (made by make_bad_files.py).",
        "# NAME  error CODE, or NAME  MODE WIDTH HEIGHT SHA-256 of the decoded raster; '#' and why.",
    ]
    for name, data, outcome, why in entries:
        assert name not in names, name
        names.add(name)
        with open(os.path.join(FILES, name + ".tga"), "wb") as f:
            f.write(data)
        lines.append(("%-*s %-10s # %s" % (width, name + ".tga", outcome, why)).replace("  #", " #"))
    with open(os.path.join(HERE, "MANIFEST"), "w") as f:
        f.write("\n".join(lines) + "\n")
    print("%d files in %s" % (len(entries), FILES))


main()
