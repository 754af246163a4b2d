#!/usr/bin/env bash
# make deb: the Debian packages of this machine's release, built by
# dpkg-buildpackage -b -us -uc (debian/: debhelper compat 13, dh with its
# CMake support) from a copy of the checkout, so that what dpkg-buildpackage
# writes beside its source tree stays in the checkout:
#
#   build-deb/RELEASE/targa-host-VERSION/   the copy (without .git and the build folders)
#   build-deb/RELEASE/*.deb, *.changes, *.buildinfo
#
# RELEASE is this machine's Debian release (12 or 13); in the Debian 13 root,
# scripts/debian13.sh run scripts/deb-build.sh builds Debian 13's.
set -euo pipefail

here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
checkout=$(cd "$here/.." && pwd)
release=$(. /etc/os-release && echo "${VERSION_ID:-unknown}")
version=$(cd "$checkout" && dpkg-parsechangelog -S Version)
out="$checkout/build-deb/$release"
tree="$out/targa-host-$version"

say() { echo "deb: $*" >&2; }

rm -rf "$out"
mkdir -p "$tree"
(cd "$checkout" && tar --exclude=./.git --exclude=./build --exclude='./build-*' -cf - .) | tar -C "$tree" -xf -
# The glycin loader where Debian's glycin-utils crate is (Debian 13);
# elsewhere the build profile pkg.targa-host.noglycin leaves its package out.
profiles=()
if ! compgen -G '/usr/share/cargo/registry/glycin-utils-3.*' >/dev/null; then
  profiles=(-Ppkg.targa-host.noglycin)
fi
say "building the Debian $release packages of targa-host $version in $tree ${profiles[*]}"
start=$SECONDS
(cd "$tree" && DEB_BUILD_OPTIONS="parallel=${JOBS:-$(nproc)}" dpkg-buildpackage -b -us -uc "${profiles[@]}") \
  >"$out/build.log" 2>&1 || {
  tail -n 30 "$out/build.log" >&2
  say "dpkg-buildpackage failed; its log: $out/build.log"
  exit 1
}
# The copy is no longer needed; the log stays.
rm -rf "$tree"
say "built in $((SECONDS - start)) s (log: $out/build.log):"
for deb in "$out"/*.deb; do
  printf '  %-48s %7s bytes, installed %5s KiB, Depends: %s\n' "$(basename "$deb")" "$(stat -c %s "$deb")" \
    "$(dpkg-deb -f "$deb" Installed-Size)" "$(dpkg-deb -f "$deb" Depends)" >&2
done
