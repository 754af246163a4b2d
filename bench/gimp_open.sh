#!/usr/bin/env bash
# Opening and exporting large TGA files in GIMP through the plug-in and
# through GIMP's own TGA loader and exporter, side by side in one run of GIMP:
#
#   bench/gimp_open.sh BUILD_DIR [RUNS]
#
# BUILD_DIR holds the GIMP plug-in (targa-gimp or targa-gimp3, whichever
# fits the GIMP found, as host/gimp/install.sh decides), targa.so and
# make_tga (make bench-gimp builds a Release tree with them and runs this);
# with GIMP 2.10, Xvfb too.
# An 8000 x 8000 RGB (24-bit) and RGBA (32-bit) file, bottom-up as most
# programs write them, are made in BUILD_DIR/gimp-bench/, with a GIMP
# profile of their own. GIMP opens each file RUNS times (default 5) with each
# loader in turn, ours first then GIMP's, then the other way round, timing
# only the load inside GIMP; both images are checked to agree (size and a
# few pixels) before any time is kept. Then the image each file gave is
# exported RUNS times with each exporter in turn (uncompressed, bottom-up, at
# the file's depth), and the pixel data of the files both wrote must be the
# same bytes. Prints each file's median seconds for each side and the ratio
# ours / GIMP's.
set -euo pipefail

[[ $# -ge 1 ]] || { echo "usage: $0 BUILD_DIR [RUNS]" >&2; exit 2; }
here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
build=$(cd "$1" && pwd)
runs=${2:-5}
work="$build/gimp-bench"
rm -rf "$work"
mkdir -p "$work/home"

if [[ -n "${TARGA_GIMP:-}" ]]; then
  version=$TARGA_GIMP
elif command -v gimp-console-3.0 >/dev/null; then
  version=3
else
  version=2
fi
export TARGA_GIMP=$version HOME="$work/home" XDG_CONFIG_HOME="$work/home/.config" XDG_CACHE_HOME="$work/home/.cache"
export GIMP2_DIRECTORY="$work/profile" GIMP3_DIRECTORY="$work/profile"
"$here/../host/gimp/install.sh" install "$build" >/dev/null

files=()
for kind in rgb24 rgb32; do
  "$build/make_tga" "$kind" photo raw bottomup "$work/$kind.tga" 8000 8000
  files+=("$work/$kind.tga")
done

log="$work/times.txt"
if [[ "$version" == 3 ]]; then
  list=$(printf "'%s'," "${files[@]}")
  timeout 1800 gimp-console-3.0 -i --batch-interpreter=python-fu-eval -b "
import time
from gi.repository import Gio
def load(name, path):
    procedure = Gimp.get_pdb().lookup_procedure(name)
    config = procedure.create_config()
    config.set_property('run-mode', Gimp.RunMode.NONINTERACTIVE)
    config.set_property('file', Gio.File.new_for_path(path))
    start = time.perf_counter()
    values = procedure.run(config)
    seconds = time.perf_counter() - start
    if values.index(0) != Gimp.PDBStatusType.SUCCESS:
        raise Exception(name + ' failed on ' + path + ': ' + str(values.index(1)))
    return values.index(1), seconds
def sample(image):
    drawable = image.get_layers()[0]
    w, h = image.get_width(), image.get_height()
    points = [(0, 0), (w - 1, 0), (0, h - 1), (w - 1, h - 1), (w // 2, h // 3)]
    return (w, h, [tuple(drawable.get_pixel(x, y).get_rgba()) for x, y in points])
for run in range($runs):
    for path in [$list]:
        order = ['file-targa-load', 'file-tga-load'] if run % 2 == 0 else ['file-tga-load', 'file-targa-load']
        seen = {}
        for name in order:
            image, seconds = load(name, path)
            seen[name] = (sample(image), seconds)
            image.delete()
        if seen['file-targa-load'][0] != seen['file-tga-load'][0]:
            raise Exception('the loaders disagree on ' + path)
        for name in order:
            print('TIME', path, name, seen[name][1], flush=True)
def export(name, image, path, depth):
    procedure = Gimp.get_pdb().lookup_procedure(name)
    config = procedure.create_config()
    config.set_property('run-mode', Gimp.RunMode.NONINTERACTIVE)
    config.set_property('image', image)
    config.set_property('file', Gio.File.new_for_path(path))
    if name == 'file-targa-export':
        config.set_property('depth', depth)
    else:
        config.set_property('rle', False)
        config.set_property('origin', 'bottom-left')
    start = time.perf_counter()
    values = procedure.run(config)
    seconds = time.perf_counter() - start
    if values.index(0) != Gimp.PDBStatusType.SUCCESS:
        raise Exception(name + ' failed on ' + path + ': ' + str(values.index(1)))
    return seconds
for path in [$list]:
    image, seconds = load('file-targa-load', path)
    depth = 32 if image.get_layers()[0].has_alpha() else 24
    for run in range($runs):
        order = ['file-targa-export', 'file-tga-export'] if run % 2 == 0 else ['file-tga-export', 'file-targa-export']
        for name in order:
            out = path + '.' + name + '.tga'
            print('EXPORT', path, name, export(name, image, out, depth), out, flush=True)
    image.delete()
" --quit >"$work/gimp.log" 2>&1 || true
else
  commands=()
  # (gettimeofday) gives seconds and microseconds.
  for ((run = 0; run < runs; run++)); do
    for path in "${files[@]}"; do
      if ((run % 2 == 0)); then order=(file-targa-load file-tga-load); else order=(file-tga-load file-targa-load); fi
      for name in "${order[@]}"; do
        commands+=(-b "(let* ((t0 (gettimeofday)) (img (car ($name RUN-NONINTERACTIVE \"$path\" \"$path\")))) \
(let* ((t1 (gettimeofday)) (drw (car (gimp-image-get-active-drawable img)))) \
(gimp-message (string-append \"TIME $path $name \" (number->string (+ (- (car t1) (car t0)) \
(/ (- (cadr t1) (cadr t0)) 1000000.0))) \" \" (number->string (car (gimp-image-width img))) \"x\" \
(number->string (car (gimp-image-height img))) \" \" (number->string (vector-ref (cadr (gimp-drawable-get-pixel drw 3 7)) 0)) \
\" \" (number->string (vector-ref (cadr (gimp-drawable-get-pixel drw 7999 7990)) 2)))) (gimp-image-delete img)))")
      done
    done
  done
  for path in "${files[@]}"; do
    depth=24
    [[ "$path" == *rgb32* ]] && depth=32
    export_commands=()
    for ((run = 0; run < runs; run++)); do
      if ((run % 2 == 0)); then order=(file-targa-save file-tga-save); else order=(file-tga-save file-targa-save); fi
      for name in "${order[@]}"; do
        out="$path.$name.tga"
        if [[ "$name" == file-targa-save ]]; then args="$depth"; else args="0 1"; fi
        export_commands+=("(let* ((t0 (gettimeofday))) ($name RUN-NONINTERACTIVE img drw \"$out\" \"$out\" $args) \
(let ((t1 (gettimeofday))) (gimp-message (string-append \"EXPORT $path $name \" (number->string (+ (- (car t1) (car t0)) \
(/ (- (cadr t1) (cadr t0)) 1000000.0))) \" $out\"))))")
      done
    done
    commands+=(-b "(let* ((img (car (file-targa-load RUN-NONINTERACTIVE \"$path\" \"$path\"))) \
(drw (car (gimp-image-get-active-drawable img)))) ${export_commands[*]} (gimp-image-delete img))")
  done
  # GIMP 2.10's own TGA exporter opens the display even when a script calls
  # it (and ends without one): GIMP runs headless, with a virtual display
  # for its plug-ins.
  Xvfb -displayfd 5 -nolisten tcp -screen 0 640x480x24 5>"$work/display" 2>/dev/null &
  xvfb=$!
  trap 'kill $xvfb 2>/dev/null' EXIT
  for ((i = 0; i < 100; i++)); do
    [[ -s "$work/display" ]] && break
    sleep 0.1
  done
  DISPLAY=":$(cat "$work/display")" timeout 1800 gimp -i "${commands[@]}" -b '(gimp-quit 0)' >"$work/gimp.log" 2>&1 || true
fi
grep -aoE '(TIME|EXPORT) .*' "$work/gimp.log" >"$log" || true

python3 - "$log" "$runs" "$work/gimp.log" <<'EOF'
import statistics, sys
log, runs, output = sys.argv[1], int(sys.argv[2]), sys.argv[3]
times, checks, written = {}, {}, {}
for line in open(log):
    words = line.split()
    path, name, seconds = words[1], words[2], float(words[3])
    times.setdefault((words[0], path), {}).setdefault(name, []).append(seconds)
    if words[0] == 'EXPORT':
        written.setdefault(path, {})[name] = words[4]
    else:
        # GIMP 2.10's lines also carry the size and two samples, which both
        # loaders must agree on.
        checks.setdefault(path, set()).add(' '.join(words[4:]))
if len(times) != 4 or any(len(v) != runs or len(t) != 2 for t in times.values() for v in t.values()):
    sys.exit('gimp_open: not every load and export was timed; see ' + output)
if any(len(c) != 1 for c in checks.values()):
    sys.exit('gimp_open: the loaders disagree on a file; see ' + output)

def pixels(path):
    # An uncompressed true-colour file's pixel data: after the 18-byte
    # header and the image ID, as many bytes as the image has.
    data = open(path, 'rb').read()
    width, height, depth = data[12] | data[13] << 8, data[14] | data[15] << 8, data[16]
    start = 18 + data[0]
    return data[2], data[17] & 0x30, data[start:start + width * height * depth // 8]
for path, files in written.items():
    if len({pixels(f) for f in files.values()}) != 1:
        sys.exit('gimp_open: the exporters wrote different pixels for ' + path)

print('%-7s %-12s %12s %12s %8s' % ('', 'file', 'ours (s)', "GIMP's (s)", 'ratio'))
for (what, path), t in times.items():
    ours = statistics.median(next(v for name, v in t.items() if 'targa' in name))
    gimps = statistics.median(next(v for name, v in t.items() if 'targa' not in name))
    print('%-7s %-12s %12.3f %12.3f %8.2f' % ('open' if what == 'TIME' else 'export', path.rsplit('/', 1)[1], ours,
                                             gimps, ours / gimps))
print('medians of %d each, in one run of GIMP; ratio below 1: ours is faster' % runs)
EOF
