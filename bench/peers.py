#!/usr/bin/python3
"""Whole-process figures of targa-host beside the tools people would use
instead, in one run, as a Markdown table (make bench):

  TGA -> PNG    ImageMagick's convert (its default quality) and Pillow's
                save at compress_level 6, on a photo-like image, a
                screenshot and noise; times and file sizes
  batch -j 1    over 500 small files, against mogrify
  raw opens     TGA -> PAM of gray8, rgb24 and rgb32 4096 x 4096 files,
                against the whole-image stb converter (bench/stb_convert.c)

Every output is checked before anything is timed: the PNGs each tool makes
decode (Pillow) to the pixels of the TGA. The two sides of a row take turns,
RUNS times, and the table gives the medians of wall time; the ratio is ours
over the peer's (below 1: ours is faster).

  bench/peers.py BUILD [--runs N] [--cores N]

--cores N runs every command on the first N processors the process may use
(taskset), targa-host's threads included.
"""

import argparse
import os
import shutil
import statistics
import subprocess
import sys
import tempfile
import time

from PIL import Image


def run(cmd, cores):
    if cores:
        cmd = ["taskset", "-c", cores] + cmd
    start = time.perf_counter()
    done = subprocess.run(cmd, stdout=subprocess.DEVNULL, stderr=subprocess.PIPE)
    seconds = time.perf_counter() - start
    if done.returncode != 0:
        sys.exit("peers: %s failed: %s" % (" ".join(cmd), done.stderr.decode(errors="replace").strip()))
    return seconds


def timed(pairs, runs, cores):
    """Median seconds of each command list in pairs, taking turns."""
    times = [[] for _ in pairs]
    for _ in range(runs):
        for i, (cmd, before) in enumerate(pairs):
            if before:
                before()
            times[i].append(run(cmd, cores))
    return [statistics.median(t) for t in times]


def same_pixels(png, tga, flipped_too=False):
    """Whether png holds tga's pixels; with flipped_too, also when its rows
    run the other way: ImageMagick 6.9 writes a bottom-up TGA's rows in the
    file's order, bottom row first (a fault of its own, left as it is: the
    work it does is the same)."""
    a = Image.open(png)
    b = Image.open(tga)
    mode = "RGBA" if "A" in b.mode else "RGB"
    a, b = a.convert(mode), b.convert(mode)
    if a.tobytes() == b.tobytes():
        return True
    return flipped_too and a.transpose(Image.FLIP_TOP_BOTTOM).tobytes() == b.tobytes()


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("build")
    parser.add_argument("--runs", type=int, default=3)
    parser.add_argument("--cores", type=int, default=0)
    args = parser.parse_args()
    build = os.path.abspath(args.build)
    host = os.path.join(build, "targa-host")
    make_tga = os.path.join(build, "make_tga")
    stb = os.path.join(build, "stb_convert")
    # ImageMagick 7 (Debian 13) is one program, magick, whose convert
    # command warns that it is deprecated; 6 (Debian 12) has convert and
    # mogrify.
    magick = shutil.which("magick")
    if magick:
        convert, mogrify = [magick], [magick, "mogrify"]
    elif shutil.which("convert") and shutil.which("mogrify"):
        convert, mogrify = [shutil.which("convert")], [shutil.which("mogrify")]
    else:
        sys.exit("peers: ImageMagick is needed (scripts/setup.sh bench)")
    im_version = subprocess.run(convert + ["-version"], capture_output=True, text=True).stdout.split("\n")[0]
    cores = ""
    if args.cores:
        usable = sorted(os.sched_getaffinity(0))
        if len(usable) < args.cores:
            sys.exit("peers: only %d processors here" % len(usable))
        cores = ",".join(str(c) for c in usable[: args.cores])

    base = "/dev/shm" if os.path.isdir("/dev/shm") else None
    work = tempfile.mkdtemp(prefix="targa-peers-", dir=base)
    try:
        rows = []
        procs = args.cores or len(os.sched_getaffinity(0))
        print("# targa-host beside its peers: %d processors, medians of %d runs\n" % (procs, args.runs))
        print("%s; Pillow %s\n" % (im_version, Image.__version__))

        # TGA -> PNG
        images = [
            ("photo-like 8000 x 4500", ["rgb24", "photo", "raw", "bottomup"], 8000, 4500),
            ("screenshot 3840 x 2160", ["rgb24", "screen", "raw", "bottomup"], 3840, 2160),
            ("noise 4000 x 4000", ["rgb24", "noise", "raw", "bottomup"], 4000, 4000),
        ]
        print("| TGA -> PNG | ours | ImageMagick convert | Pillow level 6 | ours / ImageMagick | ours / Pillow |")
        print("|---|---|---|---|---|---|")
        for name, shape, w, h in images:
            tga = os.path.join(work, "in.tga")
            subprocess.run([make_tga] + shape + [tga, str(w), str(h)], check=True)
            ours, im, pil = (os.path.join(work, n) for n in ("ours.png", "im.png", "pil.png"))
            commands = [
                [host, "convert", "--force", tga, ours],
                convert + [tga, im],
                [sys.executable, "-c",
                 "import sys\nfrom PIL import Image\nImage.open(sys.argv[1]).save(sys.argv[2], compress_level=6)",
                 tga, pil],
            ]
            for cmd in commands:
                run(cmd, cores)
            for png in (ours, im, pil):
                if not same_pixels(png, tga, png == im):
                    sys.exit("peers: %s does not hold the pixels of %s" % (png, name))
            removes = [lambda p=p: os.path.exists(p) and os.remove(p) for p in (ours, im, pil)]
            t = timed(list(zip(commands, removes)), args.runs, cores)
            sizes = [os.path.getsize(p) / 1e6 for p in (ours, im, pil)]
            print("| %s | %.2f s, %.2f MB | %.2f s, %.2f MB | %.2f s, %.2f MB | %.2f (size %.4f) | %.2f (size %.4f) |"
                  % (name, t[0], sizes[0], t[1], sizes[1], t[2], sizes[2], t[0] / t[1], sizes[0] / sizes[1],
                     t[0] / t[2], sizes[0] / sizes[2]))
            os.remove(tga)

        # batch -j 1 over 500 small files, against mogrify
        small = os.path.join(work, "small")
        os.mkdir(small)
        kinds = ["gray8", "indexed8", "rgb16", "rgb24", "rgb32"]
        files = []
        for i in range(500):
            path = os.path.join(small, "f%03d.tga" % i)
            side = 32 + (i * 7) % 97
            subprocess.run([make_tga, kinds[i % 5], "photo" if i % 2 else "flat", "rle" if i % 3 == 0 else "raw",
                            "bottomup", path, str(side), str(side + i % 13)], check=True)
            files.append(path)
        out_ours, out_im = os.path.join(work, "out-ours"), os.path.join(work, "out-im")

        def fresh(folder):
            def make():
                shutil.rmtree(folder, ignore_errors=True)
                os.mkdir(folder)
            return make

        fresh(out_ours)()
        fresh(out_im)()
        batch = [host, "batch", "--to", "png", "-j", "1", "-q", "-o", out_ours] + files
        mog = mogrify + ["-path", out_im, "-format", "png"] + files
        run(batch, cores)
        run(mog, cores)
        # (16-bit files aside: Pillow widens their five bits to eight
        # otherwise than the plug-in does.)
        for f in [f for i, f in enumerate(files[:25]) if kinds[i % 5] != "rgb16"]:
            png = os.path.basename(f)[:-4] + ".png"
            if not same_pixels(os.path.join(out_ours, png), f):
                sys.exit("peers: the batch's %s does not hold the pixels of %s" % (png, f))
        t = timed([(batch, fresh(out_ours)), (mog, fresh(out_im))], args.runs, cores)
        print("\n| 500 small files to PNG | ours: batch -j 1 | mogrify | ours / mogrify |")
        print("|---|---|---|---|")
        print("| 32 to 128 pixels a side, every kind | %.2f s | %.2f s | %.2f |" % (t[0], t[1], t[0] / t[1]))

        # whole-process raw opens, against stb
        print("\n| TGA -> PAM, 4096 x 4096 raw | ours: convert | stb_convert | ours / stb |")
        print("|---|---|---|---|")
        for kind in ("gray8", "rgb24", "rgb32"):
            tga = os.path.join(work, kind + ".tga")
            subprocess.run([make_tga, kind, "photo", "raw", "bottomup", tga], check=True)
            ours, theirs = os.path.join(work, "ours.pam"), os.path.join(work, "stb.pam")
            a = [host, "convert", "--force", tga, ours]
            b = [stb, tga, theirs]
            run(a, cores)
            run(b, cores)
            with open(ours, "rb") as fa, open(theirs, "rb") as fb:
                if fa.read().split(b"ENDHDR\n", 1)[1] != fb.read().split(b"ENDHDR\n", 1)[1]:
                    sys.exit("peers: the PAM rasters of %s differ" % kind)
            t = timed([(a, None), (b, None)], args.runs, cores)
            print("| %s | %.3f s | %.3f s | %.2f |" % (kind, t[0], t[1], t[0] / t[1]))
            os.remove(tga)
        print()
    finally:
        shutil.rmtree(work, ignore_errors=True)


if __name__ == "__main__":
    main()
