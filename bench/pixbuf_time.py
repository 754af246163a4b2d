#!/usr/bin/python3
"""How long gdk-pixbuf takes to load an 8000 x 8000 TGA file through this
build's loader module (which runs targa-host) and through gdk-pixbuf's own
TGA module, whole (gdk_pixbuf_new_from_file) and as a 256-pixel thumbnail
(new_from_file_at_size), with the peak memory of the loading process and of
the targa-host it ran. Each figure is the median of RUNS loads, each in a
fresh process, after a first load that is not counted.

    bench/pixbuf_time.py [BUILD] [RUNS]    (default: build, 5)

The files are made in BUILD/pixbuf-bench/: 24-bit true colour and 8-bit
colour-mapped (a 256-entry, 24-bit map), uncompressed, bottom-up, with
photo-like gradients. Needs python3-gi; BUILD must be built (make).
"""

import json
import os
import resource
import statistics
import struct
import subprocess
import sys
import tempfile
import time

sys.dont_write_bytecode = True  # nothing written beside the scripts
import pixbuf_caches  # noqa: E402

HERE = os.path.dirname(os.path.abspath(__file__))
SIDE = 8000


def write_tga(path, colour_mapped):
    """An uncompressed bottom-up TGA of SIDE x SIDE pixels, written row by row."""
    if colour_mapped:
        header = struct.pack("<BBBHHBHHHHBB", 0, 1, 1, 0, 256, 24, 0, 0, SIDE, SIDE, 8, 0)
        cmap = bytes(b for i in range(256) for b in (i, 255 - i, (i * 7) & 255))
    else:
        header = struct.pack("<BBBHHBHHHHBB", 0, 0, 2, 0, 0, 0, 0, 0, SIDE, SIDE, 24, 0)
        cmap = b""
    # Rows made by slicing, fast enough in Python: red and blue run across,
    # green down; the colour-mapped indices run along the diagonals.
    diagonal = bytes((i >> 3) & 255 for i in range(2 * SIDE))
    across = bytearray(b for x in range(SIDE) for b in (x * 255 // SIDE, 0, (x * 7) & 255))
    with open(path + ".part", "wb") as f:
        f.write(header + cmap)
        for y in range(SIDE):
            if colour_mapped:
                f.write(diagonal[y:y + SIDE])
            else:
                across[1::3] = bytes([y * 255 // SIDE]) * SIDE
                f.write(across)
    os.rename(path + ".part", path)


def one_load(path, size):
    """In a child process: one load; prints its time and the peak memories."""
    import gi
    gi.require_version("GdkPixbuf", "2.0")
    from gi.repository import GdkPixbuf
    start = time.perf_counter()
    if size:
        pixbuf = GdkPixbuf.Pixbuf.new_from_file_at_size(path, size, size)
    else:
        pixbuf = GdkPixbuf.Pixbuf.new_from_file(path)
    seconds = time.perf_counter() - start
    print(json.dumps({
        "seconds": seconds,
        "size": "%dx%d" % (pixbuf.get_width(), pixbuf.get_height()),
        "viewer_mib": resource.getrusage(resource.RUSAGE_SELF).ru_maxrss / 1024,
        "child_mib": resource.getrusage(resource.RUSAGE_CHILDREN).ru_maxrss / 1024,
    }))


def main():
    if len(sys.argv) > 1 and sys.argv[1] == "--load":
        one_load(sys.argv[2], int(sys.argv[3]))
        return
    build = os.path.abspath(sys.argv[1] if len(sys.argv) > 1 else os.path.join(HERE, "..", "build"))
    runs = int(sys.argv[2]) if len(sys.argv) > 2 else 5
    ours = pixbuf_caches.this_builds(build)
    folder = os.path.join(build, "pixbuf-bench")
    os.makedirs(folder, exist_ok=True)
    files = {"24-bit true colour": os.path.join(folder, "rgb24-8000.tga"),
             "8-bit colour-mapped": os.path.join(folder, "cm8-8000.tga")}
    for kind, path in files.items():
        if not os.path.exists(path):
            print("making %s (%s)" % (path, kind), file=sys.stderr)
            write_tga(path, kind.startswith("8-bit"))

    with tempfile.TemporaryDirectory() as own:
        theirs = pixbuf_caches.gdk_pixbufs_own(own)
        print("| File | Load | Module | Median s (min-max) | Loading process's peak | targa-host's peak |")
        print("|---|---|---|---|---|---|")
        for kind, path in files.items():
            for size in (0, 256):
                for name, cache in (("this module", ours), ("gdk-pixbuf's own", theirs)):
                    env = pixbuf_caches.environment(build, cache)
                    results = []
                    for run in range(runs + 1):
                        out = subprocess.run([sys.executable, __file__, "--load", path, str(size)], env=env,
                                             check=True, capture_output=True, text=True).stdout
                        if run > 0:
                            results.append(json.loads(out))
                    seconds = [r["seconds"] for r in results]
                    print("| %s | %s | %s | %.2f (%.2f-%.2f) | %.0f MiB | %s |" % (
                        kind, "whole" if size == 0 else "at size %d (%s)" % (size, results[0]["size"]), name,
                        statistics.median(seconds), min(seconds), max(seconds),
                        statistics.median(r["viewer_mib"] for r in results),
                        "%.0f MiB" % statistics.median(r["child_mib"] for r in results)
                        if name == "this module" else "-"))


if __name__ == "__main__":
    main()
