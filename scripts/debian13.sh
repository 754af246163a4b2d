#!/usr/bin/env bash
# The project on Debian 13 ("trixie", GIMP 3) from a Debian 12 machine: a
# Debian 13 root made with Debian's own debootstrap, kept outside the
# checkout between runs and made again when it is missing, in which the
# normal build and its tests run.
#
#   scripts/debian13.sh test         make the root if needed, then build
#                                    build-debian13/ in it and run CTest there
#   scripts/debian13.sh bench        make bench in the root (build-bench-debian13/),
#                                    beside Debian 13's peers (ImageMagick 7.1)
#   scripts/debian13.sh run CMD...   run CMD in the root, in this checkout
#   scripts/debian13.sh setup        make the root, or bring its packages up
#                                    to date with scripts/packages.list
#   scripts/debian13.sh where        print the root's folder
#
# The root is $TARGA_DEBIAN13_ROOT, else ~/.cache/targa-plugin/debian13 (under
# $XDG_CACHE_HOME when set). Packages come from Debian's registry
# ($TARGA_DEBIAN_MIRROR, default deb.debian.org); the host's own apt sources
# are not touched.
#
# Every run happens in a mount namespace of its own (unshare): the root's
# /proc, /sys, /dev, /dev/pts, /dev/shm, /tmp and the bind of the checkout
# exist only there, are undone in reverse order when the run ends however it
# ends, and vanish with the namespace even if the run is killed, so neither
# the next run nor an rm -rf of the root ever meets them. The root becomes
# the namespace's / with pivot_root, not chroot: bubblewrap, in which glycin
# runs Loupe's image loaders, cannot make its namespaces in a chroot.
set -euo pipefail

here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
checkout=$(cd "$here/.." && pwd)
root=${TARGA_DEBIAN13_ROOT:-${XDG_CACHE_HOME:-$HOME/.cache}/targa-plugin/debian13}
mirror=${TARGA_DEBIAN_MIRROR:-http://deb.debian.org/debian}
jobs=${JOBS:-$(nproc)}
# Written when debootstrap finished, so that a root cut short by an
# interrupted run is made again.
bootstrapped="$root/.targa-bootstrapped"

say() { echo "debian13: $*" >&2; }

usage() {
  echo "usage: $0 test | bench | run CMD... | setup | where" >&2
  exit 2
}

is_debian13() {
  [[ -r /etc/os-release ]] && . /etc/os-release && [[ "${ID:-}" == debian && "${VERSION_ID:-}" == 13 ]]
}

need_root_user() {
  if [[ $(id -u) -ne 0 ]]; then
    say "making and entering the Debian 13 root needs root (debootstrap, chroot, mounts); run:"
    say "  sudo $0 $*"
    say "or skip this leg of make test with DEBIAN13=skip"
    exit 1
  fi
}

# What the normal build and its tests need on Debian 13, from the project's
# package list; the benchmarks' peers too for bench.
groups=${TARGA_DEBIAN13_GROUPS:-build test}
package_list() {
  # shellcheck disable=SC2086
  TARGA_RELEASE=13 "$here/setup.sh" --list $groups
}

# ---- Inside the namespace ------------------------------------------------------

# The mounts made, as paths inside the root; $at is where the root is seen
# from this process: $root until the pivot, then /.
mounted=()
at=
undo_mounts() {
  local i target
  for ((i = ${#mounted[@]} - 1; i >= 0; i--)); do
    target=$at${mounted[$i]}
    # The root's bind onto itself is the namespace's / after the pivot: it
    # goes with the namespace.
    if [[ -n "$target" ]]; then umount -l "$target" 2>/dev/null || true; fi
  done
  mounted=()
}

mount_at() { # mount_at PATH-IN-ROOT mount-arguments...
  local target=$1
  shift
  mkdir -p "$at$target"
  mount "$@" "$at$target"
  mounted+=("$target")
}

enter_root() {
  trap undo_mounts EXIT
  trap 'undo_mounts; trap - INT; kill -INT $$' INT
  trap 'undo_mounts; trap - TERM; kill -TERM $$' TERM
  at=$root
  # pivot_root needs the new root to be a mount point of its own.
  mount_at "" --bind "$root"
  mount_at /proc -t proc proc
  mount_at /sys -t sysfs sysfs
  mount_at /dev --rbind /dev
  mount_at /dev/pts -t devpts -o newinstance,ptmxmode=0666 devpts
  mount_at /dev/shm -t tmpfs -o mode=1777 tmpfs
  mount_at /tmp -t tmpfs -o mode=1777 tmpfs
  mount_at "$checkout" --bind "$checkout"
  # The root becomes /; the machine's own tree, put at /.oldroot on the way,
  # is let go of, so nothing of it is seen from inside.
  mkdir -p "$root/.oldroot"
  cd "$root"
  pivot_root . .oldroot
  at=
  cd /
  umount -l /.oldroot
}

# Runs a command in the root, in the checkout, with a clean environment.
in_root() {
  local home=$1
  shift
  chroot / /usr/bin/env -i PATH=/usr/sbin:/usr/bin:/sbin:/bin HOME="$home" TERM="${TERM:-dumb}" \
    DEBIAN_FRONTEND=noninteractive LC_ALL=C.UTF-8 CI="${CI:-}" JOBS="$jobs" \
    /bin/bash -c 'cd "$1" && shift && "$@"' bash "$checkout" "$@"
}

inside() { # inside setup | inside run CMD...
  local what=$1 list=
  shift
  # Asked of the root before it becomes /.
  if [[ "$what" == setup ]]; then list=$(missing_packages); fi
  enter_root
  case "$what" in
  setup)
    in_root /root apt-get update -qq
    # shellcheck disable=SC2086
    in_root /root apt-get install -y -qq --no-install-recommends $list >/dev/null
    in_root /root apt-get clean
    ;;
  run)
    mkdir -p "$checkout/build-debian13/home"
    in_root "$checkout/build-debian13/home" "$@"
    ;;
  esac
}

# ---- Outside -------------------------------------------------------------------

# Something mounted at or under the root in this namespace: then it is in
# use (or was left by hand), and must not be removed.
root_in_use() {
  findmnt -rn -o TARGET | awk -v r="$root" '$0 == r || index($0, r "/") == 1 { found = 1 } END { exit !found }'
}

# The packages of the list that the root lacks.
missing_packages() {
  local p
  for p in $(package_list); do
    chroot "$root" dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || echo "$p"
  done
}

make_root() {
  if [[ ! -f "$bootstrapped" ]]; then
    if [[ -e "$root" ]]; then
      if root_in_use; then
        say "$root is cut short and something is mounted in it; see findmnt"
        exit 1
      fi
      say "removing $root, which an earlier run left unfinished"
      rm -rf --one-file-system "$root"
    fi
    if ! command -v debootstrap >/dev/null; then
      "$here/setup.sh" debian13
    fi
    say "making the root in $root (debootstrap, about half a minute)"
    mkdir -p "$(dirname "$root")"
    debootstrap --variant=minbase trixie "$root" "$mirror" >"$root.debootstrap.log" 2>&1 || {
      say "debootstrap failed; its log: $root.debootstrap.log"
      tail -n 5 "$root.debootstrap.log" >&2
      exit 1
    }
    cp /etc/resolv.conf "$root/etc/resolv.conf"
    # No service starts inside the root.
    printf '#!/bin/sh\nexit 101\n' >"$root/usr/sbin/policy-rc.d"
    chmod 755 "$root/usr/sbin/policy-rc.d"
    touch "$bootstrapped"
  fi
  if [[ -n "$(missing_packages)" ]]; then
    say "installing the project's packages in the root (about a minute the first time)"
    cp /etc/resolv.conf "$root/etc/resolv.conf"
    unshare --mount --propagation private -- "$0" _inside setup
  fi
}

# Holds the lock on the root: exclusive while it is made or changed, shared
# while runs use it, so that concurrent runs never meet a half-made root.
with_lock() { # with_lock -x|-s CMD...
  local mode=$1
  shift
  mkdir -p "$(dirname "$root")"
  exec 9>"$root.lock"
  flock "$mode" 9
  "$@"
}

setup_root() { with_lock -x make_root; }

run_in_root() {
  setup_root
  exec 9>&-
  with_lock -s unshare --mount --propagation private -- "$0" _inside run "$@"
}

[[ $# -ge 1 ]] || usage
command=$1
shift
case "$command" in
where)
  echo "$root"
  ;;
setup)
  need_root_user setup
  setup_root
  ;;
run)
  [[ $# -ge 1 ]] || usage
  need_root_user run "$@"
  run_in_root "$@"
  ;;
bench)
  if is_debian13; then
    say "this machine is Debian 13: make bench runs beside its own peers"
    exit 0
  fi
  need_root_user bench
  groups="build test bench"
  # The inner run reads the list again: it is passed on.
  export TARGA_DEBIAN13_GROUPS=$groups
  run_in_root make bench BENCH_BUILD=build-bench-debian13 JOBS="$jobs" BENCH_RUNS="${BENCH_RUNS:-3}"
  ;;
test)
  if is_debian13; then
    say "this machine is Debian 13: its own build is the Debian 13 build"
    exit 0
  fi
  need_root_user test
  start=$SECONDS
  run_in_root bash -c 'werror=OFF; [[ "$CI" == true ]] && werror=ON
    cmake -S . -B build-debian13 -DCMAKE_BUILD_TYPE=RelWithDebInfo -DTARGA_WERROR=$werror >/dev/null &&
    cmake --build build-debian13 -j"$JOBS" && cd build-debian13 && ctest --output-on-failure -j"$JOBS"'
  say "Debian 13 build and tests passed in $((SECONDS - start)) s"
  ;;
_inside)
  inside "$@"
  ;;
*)
  usage
  ;;
esac
