#!/usr/bin/python3
"""How long glycin (Gly 1, as Loupe loads) takes to load 4096 x 4096 and
8000 x 8000 TGA files through this build's glycin loader and through
glycin-image-rs, each load in glycin's sandbox: from Gly.Loader.load to the
frame's pixels in hand. Each figure is the median of RUNS loads, after a
first load that is not counted; every load starts a fresh loader process,
as glycin does for each image. Both loaders' pixels are checked equal first.

    bench/glycin_time.py BUILD [RUNS]    (default: 5)

BUILD holds targa-glycin-loader and make_tga (a Release build with
-DTARGA_BENCH=ON, in the Debian 13 root: scripts/debian13.sh run ...). The
files, 24-bit true colour uncompressed bottom-up and 32-bit run-length
encoded top-down, photo-like, are made in BUILD/glycin-bench/, with a home
for each loader (the loader installed by host/glycin/install.sh, or not).
"""

import hashlib
import json
import os
import statistics
import subprocess
import sys

HERE = os.path.dirname(os.path.abspath(__file__))
CHECKOUT = os.path.dirname(HERE)
FILES = [("rgb24", "raw", "bottomup"), ("rgb32", "rle", "topdown")]
SIDES = [4096, 8000]

# Run in a process of its own for one home: glycin reads its loaders' key
# files once per process.
TIMER = r"""
import hashlib, json, sys, time
import gi
gi.require_version("Gly", "1")
from gi.repository import Gio, Gly
path, runs = sys.argv[1], int(sys.argv[2])
times = []
digest = None
for n in range(runs + 1):
    start = time.perf_counter()
    frame = Gly.Loader.new(Gio.File.new_for_path(path)).load().next_frame()
    data = frame.get_buf_bytes()
    took = time.perf_counter() - start
    if n == 0:
        digest = hashlib.sha256(data.get_data()).hexdigest()
    else:
        times.append(took)
    del frame, data
print(json.dumps({"times": times, "sha256": digest}))
"""


def timed(home, path, runs):
    env = {k: v for k, v in os.environ.items() if k != "XDG_DATA_HOME"}
    env["HOME"] = home
    out = subprocess.run([sys.executable, "-c", TIMER, path, str(runs)], env=env, check=True,
                         capture_output=True, text=True).stdout
    return json.loads(out.splitlines()[-1])


def main(args):
    if not args:
        print(__doc__, file=sys.stderr)
        return 2
    build = os.path.abspath(args[0])
    runs = int(args[1]) if len(args) > 1 else 5
    work = os.path.join(build, "glycin-bench")
    ours, theirs = os.path.join(work, "home-ours"), os.path.join(work, "home-glycin-image-rs")
    for home in (ours, theirs):
        os.makedirs(home, exist_ok=True)
    subprocess.run(["env", "-u", "XDG_DATA_HOME", "HOME=" + ours, os.path.join(CHECKOUT, "host/glycin/install.sh"),
                    "install", os.path.join(build, "targa-glycin-loader")], check=True, stdout=subprocess.DEVNULL)
    print(f"{'file':<34} {'ours (s)':>9} {'image-rs (s)':>13} {'ours / image-rs':>16}")
    for side in SIDES:
        for kind, coding, order in FILES:
            path = os.path.join(work, f"{kind}-{coding}-{order}-{side}.tga")
            if not os.path.exists(path):
                subprocess.run([os.path.join(build, "make_tga"), kind, "photo", coding, order, path, str(side),
                                str(side)], check=True)
            a, b = timed(ours, path, runs), timed(theirs, path, runs)
            if a["sha256"] != b["sha256"]:
                print(f"{os.path.basename(path)}: the two loaders give different pixels", file=sys.stderr)
                return 1
            ta, tb = statistics.median(a["times"]), statistics.median(b["times"])
            print(f"{os.path.basename(path):<34} {ta:>9.3f} {tb:>13.3f} {ta / tb:>16.2f}", flush=True)
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
