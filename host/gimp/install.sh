#!/usr/bin/env bash
# Installs the GIMP plug-in that fits the GIMP found into that GIMP's
# profile, or removes it again:
#
#   host/gimp/install.sh install BUILD_DIR [--keep-symbols]
#   host/gimp/install.sh uninstall
#
# GIMP 3 (gimp-3.0 or gimp-console-3.0 on the PATH) gets targa-gimp3, GIMP
# 2.10 targa-gimp; $TARGA_GIMP (2 or 3) chooses when both are there. The
# profile is $GIMP3_DIRECTORY or $GIMP2_DIRECTORY when set (taken from the
# home folder when relative, as GIMP takes it), else GIMP's default,
# ~/.config/GIMP/3.0 or ~/.config/GIMP/2.10 (under $XDG_CONFIG_HOME when set).
# GIMP takes a plug-in from a folder of its own name: PROFILE/plug-ins/NAME/
# gets the program, the plug-in (targa.so), the Toolbox stand-in
# (libtoolbox.so) and the dialogs' resource file (targa-resources.json),
# which the program finds beside itself. The program and the two shared
# objects are installed stripped, unless --keep-symbols (for a build whose
# sanitizer reports should name our functions). Uninstalling removes those
# four files and the folder, if nothing else is in it.
set -euo pipefail

usage() {
  echo "usage: $0 install BUILD_DIR [--keep-symbols] | uninstall" >&2
  exit 2
}

# The GIMP found: 3 or 2.
gimp_version() {
  if [[ -n "${TARGA_GIMP:-}" ]]; then
    echo "$TARGA_GIMP"
  elif command -v gimp-console-3.0 >/dev/null || command -v gimp-3.0 >/dev/null; then
    echo 3
  else
    echo 2
  fi
}

version=$(gimp_version)
case "$version" in
3)
  name=targa-gimp3
  directory=${GIMP3_DIRECTORY:-}
  default=3.0
  # Headless; it quits by itself once the profile is made.
  first_start=(gimp-console-3.0 -i --quit)
  ;;
2)
  name=targa-gimp
  directory=${GIMP2_DIRECTORY:-}
  default=2.10
  # Headless, with the command to quit: GIMP 2.10 waits for ever without one.
  first_start=(gimp -i -b '(gimp-quit 0)')
  ;;
*)
  echo "$0: TARGA_GIMP is 2 or 3, not $version" >&2
  exit 2
  ;;
esac
files=("$name" targa.so libtoolbox.so targa-resources.json)

if [[ -n "$directory" ]]; then
  if [[ "$directory" == /* ]]; then
    profile=$directory
  else
    profile="$HOME/$directory"
  fi
else
  profile="${XDG_CONFIG_HOME:-$HOME/.config}/GIMP/$default"
fi

[[ $# -ge 1 ]] || usage
folder="$profile/plug-ins/$name"

case "$1" in
install)
  [[ $# -eq 2 || ($# -eq 3 && "$3" == --keep-symbols) ]] || usage
  build=$2
  strip=(-s)
  [[ $# -eq 3 ]] && strip=()
  for f in "${files[@]}"; do
    if [[ ! -f "$build/$f" ]]; then
      echo "$0: $build/$f is missing; build first (make), where GIMP $default's development files are" >&2
      exit 1
    fi
  done
  if [[ ! -d "$profile" ]]; then
    # A profile GIMP made itself: one made by hand makes GIMP skip its
    # first-start setup. Bounded, in case GIMP waits.
    if command -v "${first_start[0]}" >/dev/null; then
      echo "$0: creating the GIMP profile $profile"
      if [[ "$version" == 3 ]]; then
        GIMP3_DIRECTORY="$profile" timeout -k 10 300 "${first_start[@]}" >/dev/null 2>&1 || true
      else
        GIMP2_DIRECTORY="$profile" timeout -k 10 300 "${first_start[@]}" >/dev/null 2>&1 || true
      fi
    fi
    mkdir -p "$profile"
  fi
  mkdir -p "$folder"
  install "${strip[@]}" -m 755 "$build/$name" "$folder/$name"
  for f in targa.so libtoolbox.so; do
    install "${strip[@]}" -m 644 "$build/$f" "$folder/$f"
  done
  install -m 644 "$build/targa-resources.json" "$folder/targa-resources.json"
  echo "installed $name in $folder"
  # The package's copy (gimp-plugin-targa) registers the same procedures;
  # GIMP runs the one in the profile (measured with GIMP 2.10.34 and 3.0.4
  # by make deb-test).
  for packaged in /usr/lib/gimp/2.0/plug-ins/$name /usr/lib/*/gimp/3.0/plug-ins/$name; do
    if [[ -d "$packaged" ]]; then
      echo "$0: GIMP runs this copy, not the one installed system-wide in $packaged (make gimp-uninstall to use that one)"
    fi
  done
  ;;
uninstall)
  [[ $# -eq 1 ]] || usage
  for f in "${files[@]}"; do
    rm -f "$folder/$f"
  done
  if [[ -d "$folder" ]]; then
    rmdir "$folder" 2>/dev/null || echo "$0: $folder holds other files; left in place" >&2
  fi
  echo "removed $name from $profile/plug-ins"
  ;;
*)
  usage
  ;;
esac
