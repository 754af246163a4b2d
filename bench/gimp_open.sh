#!/usr/bin/env bash
# Opening large TGA files in GIMP through the plug-in and through GIMP's own
# TGA loader, side by side in one run of GIMP:
#
#   bench/gimp_open.sh BUILD_DIR [RUNS]
#
# BUILD_DIR holds the GIMP plug-in (targa-gimp or targa-gimp3, whichever
# fits the GIMP found, as host/gimp/install.sh decides), targa.so and
# make_tga (make bench-gimp builds a Release tree with them and runs this).
# An 8000 x 8000 RGB (24-bit) and RGBA (32-bit) file, bottom-up as most
# programs write them, are made in BUILD_DIR/gimp-bench/, with a GIMP
# profile of their own. GIMP opens each file RUNS times (default 5) with each
# loader in turn, ours first then GIMP's, then the other way round, timing
# only the load inside GIMP; both images are checked to agree (size and a
# few pixels) before any time is kept. Prints each file's median seconds for
# each loader and the ratio ours / GIMP's.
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
  timeout 1800 gimp -i "${commands[@]}" -b '(gimp-quit 0)' >"$work/gimp.log" 2>&1 || true
fi
grep -ao 'TIME .*' "$work/gimp.log" >"$log" || true

python3 - "$log" "$runs" "$work/gimp.log" <<'EOF'
import statistics, sys
log, runs, output = sys.argv[1], int(sys.argv[2]), sys.argv[3]
times, checks = {}, {}
for line in open(log):
    words = line.split()
    path, name, seconds = words[1], words[2], float(words[3])
    times.setdefault(path, {}).setdefault(name, []).append(seconds)
    # GIMP 2.10's lines also carry the size and two samples, which both
    # loaders must agree on.
    checks.setdefault(path, set()).add(' '.join(words[4:]))
if not times or any(len(v) != runs for t in times.values() for v in t.values()) or len(times) != 2:
    sys.exit('gimp_open: not every load was timed; see ' + output)
if any(len(c) != 1 for c in checks.values()):
    sys.exit('gimp_open: the loaders disagree on a file; see ' + output)
print('%-12s %12s %12s %8s' % ('file', 'ours (s)', "GIMP's (s)", 'ratio'))
for path, t in times.items():
    ours, gimps = statistics.median(t['file-targa-load']), statistics.median(t['file-tga-load'])
    print('%-12s %12.3f %12.3f %8.2f' % (path.rsplit('/', 1)[1], ours, gimps, ours / gimps))
print('medians of %d loads each, in one run of GIMP; ratio below 1: ours is faster' % runs)
EOF
