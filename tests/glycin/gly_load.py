#!/usr/bin/env python3
"""Loads images through glycin's own API (Gly 1, as Loupe does), one line of
JSON per file on standard output: the frame's width, height, stride, memory
format (its enum name) and the SHA-256 of its rows without the stride's
padding, or the error glycin gives.

    gly_load.py [--raw DIR] FILE...

With --raw, each frame's rows also go to DIR/N.raw (N = the file's place in
the list, from 0), for pixel comparisons."""
import hashlib
import json
import os
import sys

import gi

gi.require_version("Gly", "1")
from gi.repository import Gio, GLib, Gly  # noqa: E402


def load(path, raw):
    loader = Gly.Loader.new(Gio.File.new_for_path(path))
    try:
        image = loader.load()
        frame = image.next_frame()
    except GLib.Error as error:
        return {"file": path, "error": error.message}
    width, height, stride = frame.get_width(), frame.get_height(), frame.get_stride()
    data = frame.get_buf_bytes().get_data()
    fmt = frame.get_memory_format()
    row = len(data) // height if height else 0
    pixel = {"G8": 1, "G8A8": 2, "R8G8B8": 3, "B8G8R8": 3, "R8G8B8A8": 4, "G16": 2, "G16A16": 4,
             "R16G16B16": 6, "R16G16B16A16": 8}.get(fmt.value_nick.upper().replace("-", ""), 0)
    rows = b"".join(data[y * stride:y * stride + width * pixel] for y in range(height)) if pixel else data
    if raw is not None:
        with open(raw, "wb") as out:
            out.write(rows)
    return {"file": path, "width": width, "height": height, "stride": stride, "row": row,
            "format": fmt.value_nick.upper().replace("-", ""), "sha256": hashlib.sha256(rows).hexdigest()}


def main(args):
    raw_dir = None
    if args[:1] == ["--raw"]:
        raw_dir, args = args[1], args[2:]
    for n, path in enumerate(args):
        raw = os.path.join(raw_dir, f"{n}.raw") if raw_dir is not None else None
        print(json.dumps(load(path, raw)), flush=True)
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
