#!/usr/bin/env bash
# Installs the glycin loader for the current user, so that Loupe (and
# everything else on glycin) reads TGA files through the plug-in, or
# removes it again:
#
#   host/glycin/install.sh install LOADER    (the built targa-glycin-loader)
#   host/glycin/install.sh uninstall
#
# The loader goes to ~/.local/lib/targa-glycin/targa-glycin-loader, and a
# key file that names it for image/x-tga to
# DATA/glycin-loaders/1+/conf.d/targa-glycin.conf, where DATA is
# $XDG_DATA_HOME, else ~/.local/share. glycin reads the user's data folder
# after every system one and takes the last loader named for a type, so
# this one wins over glycin-image-rs. glycin's sandbox shows the loader its
# own file alone; it needs nothing beside it. The loader is installed
# stripped where strip is there. Both are put in place whole
# (written beside, then renamed); a running viewer takes the loader at its
# next image. Uninstalling removes the two, and the loader's folder if it
# is left empty; a key file not written here is left alone.
set -euo pipefail

usage() {
  echo "usage: $0 install LOADER | uninstall" >&2
  exit 2
}

say() { echo "glycin-install: $*" >&2; }

[[ -n "${HOME:-}" ]] || { say "HOME is not set"; exit 1; }
data=${XDG_DATA_HOME:-$HOME/.local/share}
conf_dir=$data/glycin-loaders/1+/conf.d
conf=$conf_dir/targa-glycin.conf
loader_dir=$HOME/.local/lib/targa-glycin
loader=$loader_dir/targa-glycin-loader
# The first line of the key file, by which uninstall knows it as ours.
mark="# The Targa plug-in's glycin loader (make glycin-install); make glycin-uninstall removes it."

# Puts the file at $2 in place from $1 through a temporary file beside it.
put_in_place() {
  local from=$1 to=$2 mode=$3 temporary
  temporary=$(mktemp "$to.XXXXXX")
  if ! cp "$from" "$temporary" || ! chmod "$mode" "$temporary" || ! mv -f "$temporary" "$to"; then
    rm -f "$temporary"
    say "cannot write $to"
    exit 1
  fi
}

install_loader() {
  local built=$1
  [[ -f "$built" && -x "$built" ]] || { say "no loader at $built (it is built where Debian 13's glycin pieces are)"; exit 1; }
  mkdir -p "$loader_dir" "$conf_dir"
  # Stripped where binutils are (the build has them): its symbols are most
  # of its size.
  local stripped
  stripped=$(mktemp)
  if command -v strip >/dev/null && strip --strip-unneeded -o "$stripped" "$built" 2>/dev/null; then
    built=$stripped
  fi
  put_in_place "$built" "$loader" 0755
  rm -f "$stripped"
  put_in_place <(printf '%s\n[loader:image/x-tga]\nExec = %s\n' "$mark" "$loader") "$conf" 0644
  echo "installed $loader"
  echo "installed $conf"
}

uninstall_loader() {
  if [[ -f "$conf" ]]; then
    if [[ "$(head -n 1 "$conf")" == "$mark" ]]; then
      rm -f "$conf"
      echo "removed $conf"
    else
      say "$conf was not written by glycin-install; left as it is"
    fi
  fi
  if [[ -f "$loader" ]]; then
    rm -f "$loader"
    echo "removed $loader"
  fi
  rmdir "$loader_dir" 2>/dev/null || true
}

case "${1:-}" in
install)
  [[ $# -eq 2 ]] || usage
  install_loader "$2"
  ;;
uninstall)
  [[ $# -eq 1 ]] || usage
  uninstall_loader
  ;;
*)
  usage
  ;;
esac
