#!/usr/bin/env python3
"""Loads images through glycin's own API (Gly 1), as Loupe loads them.

    gly_load.py OUT FILE...

For each file, one line of JSON in OUT/answers.jsonl: the frame's width,
height, stride and memory format (its name, as R8G8B8), or the error
glycin gives; the frame's rows without the stride's padding go to OUT/N.raw
(N = the file's place in the list, from 0)."""
import json
import os
import sys

import gi

gi.require_version("Gly", "1")
from gi.repository import Gio, GLib, Gly  # noqa: E402

# Bytes a pixel of each memory format glycin may hand over for a TGA file.
PIXEL_BYTES = {"G8": 1, "G8A8": 2, "R8G8B8": 3, "B8G8R8": 3, "R8G8B8A8": 4, "B8G8R8A8": 4,
               "G16": 2, "G16A16": 4, "R16G16B16": 6, "R16G16B16A16": 8}


def load(path, raw):
    try:
        image = Gly.Loader.new(Gio.File.new_for_path(path)).load()
        frame = image.next_frame()
    except GLib.Error as error:
        return {"error": error.message}
    width, height, stride = frame.get_width(), frame.get_height(), frame.get_stride()
    name = frame.get_memory_format().value_nick.upper().replace("-", "")
    data = frame.get_buf_bytes().get_data()
    row = width * PIXEL_BYTES.get(name, 0)
    if row == 0 or stride * (height - 1) + row > len(data):
        return {"error": f"a frame of {width} x {height} pixels, stride {stride}, format {name}, "
                         f"in {len(data)} bytes"}
    with open(raw, "wb") as out:
        for y in range(height):
            out.write(data[y * stride:y * stride + row])
    return {"width": width, "height": height, "stride": stride, "format": name}


def main(args):
    if len(args) < 1:
        print(__doc__, file=sys.stderr)
        return 2
    out, files = args[0], args[1:]
    with open(os.path.join(out, "answers.jsonl"), "w") as answers:
        for n, path in enumerate(files):
            answer = load(path, os.path.join(out, f"{n}.raw"))
            answer["file"] = path
            answers.write(json.dumps(answer) + "\n")
            answers.flush()
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
