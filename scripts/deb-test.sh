#!/usr/bin/env bash
# The package leg of make test (make deb-test): the .deb packages built with
# Debian's own tools on Debian 12 (this machine) and in the Debian 13 root of
# scripts/debian13.sh, lintian on each with its warnings failing the leg,
# then, for each release, the install-run-remove-purge cycle
# (scripts/deb-cycle.sh) in a fresh root of that release, with every file the
# cycle left listed.
#
#   scripts/deb-test.sh [12] [13]   the leg for these releases (both when none)
#   scripts/deb-test.sh cycle 12|13 the cycle alone, on the packages build-deb/RELEASE/ holds
#   scripts/deb-test.sh root 12|13  make the release's cycle root if needed, print its folder
#
# A cycle root is a minimal debootstrap of the release with the programs the
# cycle runs (GIMP, gdk-pixbuf's tools, man, bash completion, and man-db's
# index made once, as on an installed system) and nothing of ours, kept in
# ~/.cache/targa-plugin/deb-cycle-12 and deb-cycle-13 (under $XDG_CACHE_HOME
# when set) between runs and made again when missing. A run never changes
# it: it is the lower layer of an overlay mounted in a mount namespace of
# the run's own (unshare), whose upper layer (build-deb/cycle-N/root.upper)
# receives every change the cycle makes, so each run
# starts from the same fresh root, the root's mounts vanish with the
# namespace however the run ends, and the upper layer is the exact list of
# what the cycle left behind.
set -euo pipefail

here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
checkout=$(cd "$here/.." && pwd)
cache=${XDG_CACHE_HOME:-$HOME/.cache}/targa-plugin
mirror=${TARGA_DEBIAN_MIRROR:-http://deb.debian.org/debian}
jobs=${JOBS:-$(nproc)}

say() { echo "deb-test: $*" >&2; }

codename() { case "$1" in 12) echo bookworm ;; 13) echo trixie ;; *) return 1 ;; esac; }

# What the cycle runs, besides what our packages pull in themselves.
cycle_tools() {
  echo man-db bash-completion libgdk-pixbuf2.0-bin gimp
}

# ---- The cycle roots -------------------------------------------------------------

root_of() { echo "$cache/deb-cycle-$1"; }

make_cycle_root() { # make_cycle_root RELEASE
  local release=$1 root ready
  root=$(root_of "$release")
  ready="$root/.targa-deb-root-ready"
  [[ -f "$ready" ]] && return 0
  if [[ -e "$root" ]]; then
    if findmnt -rn -o TARGET | awk -v r="$root" '$0 == r || index($0, r "/") == 1 { f = 1 } END { exit !f }'; then
      say "$root is cut short and something is mounted in it; see findmnt"
      exit 1
    fi
    say "removing $root, which an earlier run left unfinished"
    rm -rf --one-file-system "$root"
  fi
  command -v debootstrap >/dev/null || "$here/setup.sh" debian13
  say "making the Debian $release cycle root in $root (debootstrap and GIMP, about a minute)"
  mkdir -p "$cache"
  debootstrap --variant=minbase "$(codename "$release")" "$root" "$mirror" >"$root.debootstrap.log" 2>&1 || {
    say "debootstrap failed; its log: $root.debootstrap.log"
    tail -n 5 "$root.debootstrap.log" >&2
    exit 1
  }
  cp /etc/resolv.conf "$root/etc/resolv.conf"
  printf '#!/bin/sh\nexit 101\n' >"$root/usr/sbin/policy-rc.d"
  chmod 755 "$root/usr/sbin/policy-rc.d"
  # shellcheck disable=SC2046
  unshare --mount --propagation private -- "$0" _inside "$root" "$root" /root \
    bash -c 'apt-get update -qq && apt-get install -y -qq --no-install-recommends "$@" >/dev/null && apt-get clean &&
      mandb -q' \
    bash $(cycle_tools "$release")
  touch "$ready"
}

# ---- Inside a namespace --------------------------------------------------------------

mounted=()
undo_mounts() {
  local i
  for ((i = ${#mounted[@]} - 1; i >= 0; i--)); do
    umount -l "${mounted[$i]}" 2>/dev/null || true
  done
  mounted=()
}

mount_at() { # mount_at TARGET mount-arguments...
  local target=$1
  shift
  mkdir -p "$target"
  mount "$@" "$target"
  mounted+=("$target")
}

# _inside ROOT TOP HOME CMD...: with TOP (the root itself, or an overlay
# over it) ready, mounts what a root needs and runs CMD in TOP, in the
# checkout, with a clean environment.
inside() {
  local lower=$1 top=$2 home=$3
  shift 3
  trap undo_mounts EXIT
  trap 'undo_mounts; trap - INT; kill -INT $$' INT
  trap 'undo_mounts; trap - TERM; kill -TERM $$' TERM
  if [[ "$top" != "$lower" ]]; then
    mkdir -p "$top.upper" "$top.work"
    mount_at "$top" -t overlay overlay -o "lowerdir=$lower,upperdir=$top.upper,workdir=$top.work"
  fi
  mount_at "$top/proc" -t proc proc
  mount_at "$top/sys" -t sysfs sysfs
  mount_at "$top/dev" --rbind /dev
  mount_at "$top/dev/pts" -t devpts -o newinstance,ptmxmode=0666 devpts
  mount_at "$top/dev/shm" -t tmpfs -o mode=1777 tmpfs
  mount_at "$top/tmp" -t tmpfs -o mode=1777 tmpfs
  mount_at "$top$checkout" --bind "$checkout"
  chroot "$top" /usr/bin/env -i PATH=/usr/local/sbin:/usr/local/bin:/usr/sbin:/usr/bin:/sbin:/bin HOME="$home" \
    TERM=dumb DEBIAN_FRONTEND=noninteractive LC_ALL=C.UTF-8 JOBS="$jobs" \
    /bin/bash -c 'cd "$1" && shift && "$@"' bash "$checkout" "$@"
}

# ---- The leg ---------------------------------------------------------------------------

# make deb, then lintian on the packages, in this system (the release's own
# lintian); its warnings fail the leg.
package() {
  local release
  release=$(. /etc/os-release && echo "${VERSION_ID:-}")
  scripts/deb-build.sh
  say "lintian on the Debian $release packages:"
  lintian --version
  local status=0
  lintian --fail-on error,warning --info --display-level ">=pedantic" build-deb/"$release"/*.changes || status=$?
  echo "lintian: exit $status"
  return $status
}

# The cycle in a fresh root of the release, then the list of what it left.
run_cycle() { # run_cycle RELEASE
  local release=$1 top
  top="$checkout/build-deb/cycle-$release/root"
  make_cycle_root "$release"
  rm -rf "$top.upper" "$top.work"
  mkdir -p "$top"
  say "install, run, upgrade, remove and purge in a fresh Debian $release root"
  unshare --mount --propagation private -- "$0" _inside "$(root_of "$release")" "$top" /root \
    scripts/deb-cycle.sh "build-deb/$release"
  # What the cycle left, from the overlay's upper layer, which holds every
  # file it made or changed and a whiteout for every file of the root it
  # removed; a folder of the root is there whenever something in it
  # changed, which is not a file left. dpkg's and apt's own records, logs
  # and download caches are expected to change and not listed. Anything
  # else fails the leg, but for man-db's caches, which its own dpkg trigger
  # rewrites when a manual page comes and goes.
  local base upper f
  base=$(root_of "$release")
  upper="$top.upper"
  rm -f "build-deb/cycle-$release/rewritten.txt"
  {
    echo "what the Debian $release cycle left outside dpkg's and apt's records, logs and caches:"
    (cd "$upper" && find . -mindepth 1 -printf '%P\n' | sort) |
      grep -Ev '^(var/lib/dpkg|var/lib/apt|var/cache/apt|var/cache/debconf|var/cache/ldconfig|var/log|tmp)(/|$)' |
      while read -r f; do
        # The folders made to mount the checkout at its own path are this
        # script's, not the cycle's.
        if [[ -d "$upper/$f" && ( "/$f" == "$checkout" || "$checkout" == "/$f/"* ) ]]; then
          continue
        fi
        if [[ -d "$upper/$f" && ! -L "$upper/$f" ]]; then
          [[ -d "$base/$f" ]] || echo "  $f/ (new folder)"
        elif [[ -c "$upper/$f" && "$(stat -c %t:%T "$upper/$f")" == 0:0 ]]; then
          echo "  $f (removed from the root)"
        elif [[ -f "$base/$f" ]] && cmp -s "$base/$f" "$upper/$f"; then
          echo "  $f (rewritten, the same content as before)" >>"build-deb/cycle-$release/rewritten.txt"
        elif [[ -e "$base/$f" || -L "$base/$f" ]]; then
          echo "  $f (changed)"
        else
          echo "  $f (new)"
        fi
      done
  } >"build-deb/cycle-$release/left.txt"
  [[ $(wc -l <"build-deb/cycle-$release/left.txt") -gt 1 ]] || echo "  (nothing)" >>"build-deb/cycle-$release/left.txt"
  # Files written again with the content they had: nothing left, though
  # listed, gdk-pixbuf's loaders cache among them.
  if [[ -s "build-deb/cycle-$release/rewritten.txt" ]]; then
    echo "rewritten with the content they had before (nothing left):"
    grep -v '/CACHEDIR.TAG ' "build-deb/cycle-$release/rewritten.txt" || true
    grep -c '/CACHEDIR.TAG ' "build-deb/cycle-$release/rewritten.txt" | sed 's|^\(.*\)$|  man-db'"'"'s CACHEDIR.TAG of \1 folders of /var/cache/man|'
  fi >>"build-deb/cycle-$release/left.txt"
  cat "build-deb/cycle-$release/left.txt"
  if grep -E '\((new|new folder|changed|removed from the root)\)$' "build-deb/cycle-$release/left.txt" |
    grep -Ev '^  var/cache/man/' | grep -q .; then
    say "the Debian $release cycle left files behind (build-deb/cycle-$release/left.txt)"
    return 1
  fi
}

leg() { # leg RELEASE
  local release=$1 start=$SECONDS here_release
  here_release=$(. /etc/os-release && echo "${VERSION_ID:-}")
  if [[ "$release" == "$here_release" ]]; then
    package
  elif [[ "$release" == 13 && "$here_release" == 12 ]]; then
    JOBS=$jobs scripts/debian13.sh run scripts/deb-test.sh _package
  else
    say "Debian $release's packages are built on Debian $release (Debian 13's also in scripts/debian13.sh's root on Debian 12)"
    exit 2
  fi
  run_cycle "$release"
  say "Debian $release packages: built, lintian clean, cycle passed in $((SECONDS - start)) s"
}

cd "$checkout"
if [[ "${1:-}" == _inside ]]; then
  shift
  inside "$@"
  exit
fi
if [[ "${1:-}" == _package ]]; then
  package
  exit
fi
if [[ $(id -u) -ne 0 ]]; then
  say "the cycle roots need root (debootstrap, chroot, mounts); run: sudo $0 $*"
  exit 1
fi
if [[ "${1:-}" == cycle ]]; then
  run_cycle "$2"
  exit
fi
if [[ "${1:-}" == root ]]; then
  make_cycle_root "$2"
  root_of "$2"
  exit
fi
releases=("$@")
[[ ${#releases[@]} -gt 0 ]] || releases=(12 13)
for r in "${releases[@]}"; do
  codename "$r" >/dev/null || { say "releases are 12 and 13, not $r"; exit 2; }
  leg "$r"
done
