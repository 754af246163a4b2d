#!/usr/bin/python3
"""The corpus (tests/samples) read three ways, side by side with its MANIFEST:
through gdk-pixbuf with this build's loader module installed beside
gdk-pixbuf's own (the pixbuf tests' loaders.cache), through gdk-pixbuf's own
TGA module alone, and by Pillow. Prints a Markdown table of every file on
which any of the three differs from the MANIFEST, then the counts.

    bench/pixbuf_corpus.py [BUILD]      (BUILD: the build folder, default build)

Needs python3-gi and python3-pil; BUILD must be built (make).
"""

import hashlib
import json
import os
import subprocess
import sys
import tempfile

sys.dont_write_bytecode = True  # nothing written beside the scripts
import pixbuf_caches  # noqa: E402

HERE = os.path.dirname(os.path.abspath(__file__))
SAMPLES = os.path.join(HERE, "..", "tests", "samples")


def manifest():
    entries = []
    with open(os.path.join(SAMPLES, "MANIFEST")) as f:
        for line in f:
            fields = line.split("#")[0].split()
            if len(fields) < 2:
                continue
            e = {"path": fields[0], "mode": fields[1]}
            if e["mode"] == "error":
                e["code"] = fields[2]
            else:
                e["width"], e["height"], e["sha"] = int(fields[2]), int(fields[3]), fields[4]
            entries.append(e)
    return entries


def raster(width, height, channels, rows, mode):
    """The pixels as the MANIFEST hashes them for its mode, or a reason they cannot be."""
    out = bytearray()
    for row in rows:
        for x in range(width):
            p = row[x * channels:(x + 1) * channels]
            if mode == "gray":
                if len(set(p[:3])) != 1:
                    return None, "not gray"
                out.append(p[0])
            elif mode == "rgba":
                if channels != 4:
                    return None, "no alpha"
                out += p
            else:
                out += p[:3]
    return out, None


def verdict(e, width, height, channels, rows):
    if e["mode"] == "error":
        return "opens %dx%d%s" % (width, height, " with alpha" if channels == 4 else "")
    if (width, height) != (e["width"], e["height"]):
        return "opens %dx%d" % (width, height)
    # An alpha channel the MANIFEST's image has not: the colours compared alone.
    extra = ""
    if e["mode"] != "rgba" and channels == 4:
        opaque = all(row[x * 4 + 3] == 255 for row in rows for x in range(width))
        extra = ", with alpha (all opaque)" if opaque else ", with alpha (some transparent)"
        rows = [bytes(b for x in range(width) for b in row[x * 4:x * 4 + 3]) for row in rows]
        channels = 3
    data, why = raster(width, height, channels, rows, e["mode"])
    if data is None:
        return "other pixels (%s)" % why
    return ("same" if hashlib.sha256(data).hexdigest() == e["sha"] else "other colours") + extra


def expected(e):
    return "fails (%s)" % e["code"] if e["mode"] == "error" else "same"


def through_gdk_pixbuf():
    """Run in a process whose GDK_PIXBUF_MODULE_FILE is set: one JSON line per file."""
    import gi
    gi.require_version("GdkPixbuf", "2.0")
    from gi.repository import GdkPixbuf, GLib
    for e in manifest():
        try:
            pb = GdkPixbuf.Pixbuf.new_from_file(os.path.join(SAMPLES, "files", e["path"]))
        except GLib.Error as error:
            message = error.message.split("”: ", 1)[-1]
            print(json.dumps({"path": e["path"], "v": "fails: " + message}))
            continue
        n, stride, pixels = pb.get_n_channels(), pb.get_rowstride(), pb.get_pixels()
        rows = [pixels[y * stride:y * stride + pb.get_width() * n] for y in range(pb.get_height())]
        print(json.dumps({"path": e["path"], "v": verdict(e, pb.get_width(), pb.get_height(), n, rows)}))


def with_pillow(e):
    from PIL import Image
    try:
        with Image.open(os.path.join(SAMPLES, "files", e["path"])) as image:
            image.load()
            alpha = image.mode in ("RGBA", "LA", "PA") or "transparency" in image.info
            image = image.convert("RGBA" if alpha else "RGB")
    except Exception as error:  # Pillow's refusals come as many kinds
        return "fails: " + str(error)
    n = len(image.mode)
    data = image.tobytes()
    rows = [data[y * image.width * n:(y + 1) * image.width * n] for y in range(image.height)]
    return verdict(e, image.width, image.height, n, rows)


def main():
    if len(sys.argv) > 1 and sys.argv[1] == "--through-gdk-pixbuf":
        through_gdk_pixbuf()
        return
    build = os.path.abspath(sys.argv[1] if len(sys.argv) > 1 else os.path.join(HERE, "..", "build"))
    ours = pixbuf_caches.this_builds(build)
    with tempfile.TemporaryDirectory() as folder:
        theirs = pixbuf_caches.gdk_pixbufs_own(folder)
        results = {}
        for name, cache in (("ours", ours), ("theirs", theirs)):
            env = pixbuf_caches.environment(build, cache)
            lines = subprocess.run([sys.executable, __file__, "--through-gdk-pixbuf"], env=env, check=True,
                                   capture_output=True, text=True).stdout.splitlines()
            results[name] = {r["path"]: r["v"] for r in map(json.loads, lines)}

    entries = manifest()
    print("| File | MANIFEST | through this module | gdk-pixbuf's own module | Pillow |")
    print("|---|---|---|---|---|")
    agree = {"ours": 0, "theirs": 0, "pillow": 0}
    fallbacks = 0
    for e in entries:
        want = expected(e)
        seen = {"ours": results["ours"][e["path"]], "theirs": results["theirs"][e["path"]], "pillow": with_pillow(e)}
        if e["mode"] == "error" and seen["ours"] == seen["theirs"] and seen["ours"].startswith("opens"):
            seen["ours"] = "falls back: " + seen["ours"]
        fallbacks += seen["ours"].startswith("falls back")
        for k, v in seen.items():
            agree[k] += v == want or (e["mode"] == "error" and v.startswith("fails"))
        if any(v != want and not (e["mode"] == "error" and v.startswith("fails")) for v in seen.values()):
            cells = [v.replace("|", "\\|")[:90] for v in (seen["ours"], seen["theirs"], seen["pillow"])]
            print("| `%s` | %s | %s |" % (e["path"], want, " | ".join(cells)))
    print()
    print("%d files; as the MANIFEST says: through this module %d (and %d handed to gdk-pixbuf's own module), "
          "gdk-pixbuf's own module %d, Pillow %d" % (len(entries), agree["ours"], fallbacks, agree["theirs"],
                                                     agree["pillow"]))


if __name__ == "__main__":
    main()
