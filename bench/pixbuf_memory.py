#!/usr/bin/python3
"""The memory a 16000 x 16000 run-length TGA file (24-bit, bottom-up, rows that
barely compress) costs through gdk-pixbuf: fed incrementally to a loader (as a
viewer feeds it, 1 MiB at a time) and loaded whole (gdk_pixbuf_new_from_file),
through this build's module and through gdk-pixbuf's own TGA module. For each:
the loading process's peak resident memory, the peak of the targa-host it ran,
and the memory file the module keeps the bytes fed in (an incremental load
through the module: the file's size), and their sum. Each load runs in a fresh
process.

    bench/pixbuf_memory.py [BUILD [OTHER_BUILD]]    (default: build)

OTHER_BUILD, when given, is measured too (an older build of the module, say).
The file is made in BUILD/pixbuf-bench/. Needs python3-gi; BUILD must be built.
"""

import json
import os
import resource
import struct
import subprocess
import sys
import tempfile

sys.dont_write_bytecode = True  # nothing written beside the scripts
import pixbuf_caches  # noqa: E402

HERE = os.path.dirname(os.path.abspath(__file__))
SIDE = 16000
MIB = 1024 * 1024


def write_tga(path):
    """Type 10 (run-length true colour), 24-bit, bottom-up: every row raw
    packets of 128 pixels that differ from their neighbours, so that the
    file is about as large as its pixels (as a photograph's would be)."""
    header = struct.pack("<BBBHHBHHHHBB", 0, 0, 10, 0, 0, 0, 0, 0, SIDE, SIDE, 24, 0)
    rows = []
    for k in range(64):
        pixels = bytes(((x * 7 + k * 3) & 255) if x % 3 else ((x // 3 + k) & 255) for x in range(3 * SIDE))
        packets = bytearray()
        for at in range(0, SIDE, 128):
            n = min(128, SIDE - at)
            packets.append(n - 1)
            packets += pixels[3 * at:3 * (at + n)]
        rows.append(bytes(packets))
    with open(path + ".part", "wb") as f:
        f.write(header)
        for y in range(SIDE):
            f.write(rows[y % 64])
    os.rename(path + ".part", path)


def one_load(path, incremental):
    """In a child process: one load; prints the peak memories."""
    import gi
    gi.require_version("GdkPixbuf", "2.0")
    from gi.repository import GdkPixbuf
    if incremental:
        loader = GdkPixbuf.PixbufLoader.new_with_type("tga")
        with open(path, "rb") as f:
            while True:
                chunk = f.read(MIB)
                if not chunk:
                    break
                loader.write(chunk)
        loader.close()
        pixbuf = loader.get_pixbuf()
    else:
        pixbuf = GdkPixbuf.Pixbuf.new_from_file(path)
    print(json.dumps({
        "size": "%dx%d" % (pixbuf.get_width(), pixbuf.get_height()),
        "viewer_mib": resource.getrusage(resource.RUSAGE_SELF).ru_maxrss / 1024,
        "child_mib": resource.getrusage(resource.RUSAGE_CHILDREN).ru_maxrss / 1024,
    }))


def main():
    if len(sys.argv) > 1 and sys.argv[1] == "--load":
        one_load(sys.argv[2], sys.argv[3] == "incremental")
        return
    build = os.path.abspath(sys.argv[1] if len(sys.argv) > 1 else os.path.join(HERE, "..", "build"))
    builds = [("this module", build)]
    if len(sys.argv) > 2:
        builds.append(("the module of " + sys.argv[2], os.path.abspath(sys.argv[2])))
    folder = os.path.join(build, "pixbuf-bench")
    os.makedirs(folder, exist_ok=True)
    path = os.path.join(folder, "rle24-16000.tga")
    if not os.path.exists(path):
        print("making %s" % path, file=sys.stderr)
        write_tga(path)
    file_mib = os.path.getsize(path) / MIB
    with tempfile.TemporaryDirectory() as own:
        theirs = pixbuf_caches.gdk_pixbufs_own(own)
        runs = [(name, pixbuf_caches.environment(b, pixbuf_caches.this_builds(b))) for name, b in builds]
        runs.append(("gdk-pixbuf's own", dict(os.environ, GDK_PIXBUF_MODULE_FILE=theirs)))
        print("File: %s, %.0f MiB" % (os.path.basename(path), file_mib))
        print("| Load | Module | Loading process | targa-host | Memory file | Sum |")
        print("|---|---|---|---|---|---|")
        for how in ("incremental", "whole"):
            for name, env in runs:
                out = subprocess.run([sys.executable, __file__, "--load", path, how], env=env, check=True,
                                     capture_output=True, text=True).stdout
                r = json.loads(out)
                ours = name != "gdk-pixbuf's own"
                memory_file = file_mib if ours and how == "incremental" else 0
                child = r["child_mib"] if ours else 0
                print("| %s | %s | %.0f MiB | %s | %s | %.0f MiB |" % (
                    how, name, r["viewer_mib"], "%.0f MiB" % child if ours else "-",
                    "%.0f MiB" % memory_file if memory_file else "-", r["viewer_mib"] + child + memory_file))


if __name__ == "__main__":
    main()
