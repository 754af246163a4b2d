#!/usr/bin/env bash
# Installs targa-gimp into a GIMP 2.10 profile, or removes it again:
#
#   host/gimp/install.sh install BUILD_DIR
#   host/gimp/install.sh uninstall
#
# The profile is $GIMP2_DIRECTORY when set (taken from the home folder when
# relative, as GIMP takes it), else GIMP's default, ~/.config/GIMP/2.10 (under
# $XDG_CONFIG_HOME when set). GIMP 2.10 takes a plug-in from a folder of its
# own name: PROFILE/plug-ins/targa-gimp/ gets the program, the plug-in
# (targa.so), the Toolbox stand-in (libtoolbox.so) and the dialogs' resource
# file (targa-resources.json), which the program finds beside itself.
# Uninstalling removes those four files and the folder, if nothing else is in it.
set -euo pipefail

name=targa-gimp
files=(targa-gimp targa.so libtoolbox.so targa-resources.json)

profile_dir() {
  if [[ -n "${GIMP2_DIRECTORY:-}" ]]; then
    if [[ "$GIMP2_DIRECTORY" == /* ]]; then
      echo "$GIMP2_DIRECTORY"
    else
      echo "$HOME/$GIMP2_DIRECTORY"
    fi
  else
    echo "${XDG_CONFIG_HOME:-$HOME/.config}/GIMP/2.10"
  fi
}

usage() {
  echo "usage: $0 install BUILD_DIR | uninstall" >&2
  exit 2
}

[[ $# -ge 1 ]] || usage
profile=$(profile_dir)
folder="$profile/plug-ins/$name"

case "$1" in
install)
  [[ $# -eq 2 ]] || usage
  build=$2
  for f in "${files[@]}"; do
    if [[ ! -f "$build/$f" ]]; then
      echo "$0: $build/$f is missing; build first (make)" >&2
      exit 1
    fi
  done
  if [[ ! -d "$profile" ]]; then
    # A profile GIMP made itself: one made by hand makes GIMP skip its
    # first-start setup. Headless, and bounded, since GIMP waits forever
    # without a command to quit.
    if command -v gimp >/dev/null; then
      echo "$0: creating the GIMP profile $profile"
      GIMP2_DIRECTORY="$profile" timeout -k 10 300 gimp -i -b '(gimp-quit 0)' >/dev/null 2>&1 || true
    fi
    mkdir -p "$profile"
  fi
  mkdir -p "$folder"
  install -m 755 "$build/targa-gimp" "$folder/targa-gimp"
  for f in targa.so libtoolbox.so targa-resources.json; do
    install -m 644 "$build/$f" "$folder/$f"
  done
  echo "installed $name in $folder"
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
