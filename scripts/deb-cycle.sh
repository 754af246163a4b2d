#!/usr/bin/env bash
# The install-run-remove-purge cycle of the packages, run as root in a fresh
# root of their release (scripts/deb-test.sh makes it and looks at what is
# left afterwards):
#
#   scripts/deb-cycle.sh build-deb/RELEASE
#
#   1. the packages under a lower version (the same files, repacked), with a
#      copy of targa-host that make install left under /usr/local, which the
#      install must name;
#   2. the upgrade to the packages as built; then, from a folder that is not
#      the checkout: targa-host convert, man targa-host, the bash completion,
#      gdk-pixbuf-thumbnailer through our module (the last entry for tga in
#      the loaders cache), GIMP headless opening a TGA through our plug-in
#      with a new profile (no per-user step);
#   3. which plug-in GIMP runs when a per-user make gimp-install sits beside
#      the package (host/gimp/install.sh says the same);
#   4. apt remove of each package: what it gave goes, and GIMP and
#      gdk-pixbuf go back to their own TGA loaders;
#   5. purge, and autoremove of what the packages pulled in.
set -euo pipefail

dir=${1:?usage: $0 build-deb/RELEASE}
release=$(. /etc/os-release && echo "$VERSION_ID")
version=$(sed -n '1s/^targa-host (\([^)]*\)).*/\1/p' debian/changelog)
previous="$version~prev"
arch=$(dpkg --print-architecture)
# The multiarch folder, from where targa-host puts its library folder.
multiarch=$(dpkg-deb -c "$dir/targa-host_${version}_$arch.deb" | sed -n 's|.* \./usr/lib/\([^/]*\)/targa-host/$|\1|p')
packages=(targa-host gimp-plugin-targa gdk-pixbuf-loader-targa)
# Debian 13's glycin loader, where it was built. glycin's sandbox cannot
# start inside this chroot (bubblewrap makes no namespaces there), so the
# cycle checks what the package puts in place, not a load through it.
glycin_loader=/usr/libexec/targa-glycin/targa-glycin-loader
if [[ -f "$dir/glycin-loader-targa_${version}_$(dpkg --print-architecture).deb" ]]; then
  packages+=(glycin-loader-targa)
fi
work=/tmp/cycle
mkdir -p "$work/home" "$work/files"
# What a user does runs as a user (nobody), with a home in the test folder:
# none of it can write to the root's own folders, as none of it should.
as_user() {
  setpriv --reuid=65534 --regid=65534 --clear-groups -- env HOME="$work/home" XDG_CACHE_HOME="$work/home/.cache" \
    XDG_CONFIG_HOME="$work/home/.config" "$@"
}

failures=0
say() { echo "cycle $release [$SECONDS s]: $*"; }
ok() { say "ok: $*"; }
fail() {
  say "FAILED: $*"
  failures=$((failures + 1))
}
not() { ! "$@"; }
check() { # check WHAT CMD...
  local what=$1
  shift
  if "$@" >"$work/check.out" 2>&1; then ok "$what"; else
    fail "$what"
    sed 's/^/    /' "$work/check.out" | tail -n 15
  fi
}
apt_get() { apt-get -y -q -o Dpkg::Use-Pty=0 --no-install-recommends "$@"; }

# ---- the packages, and a previous version of them ------------------------------------

debs=()
for p in "${packages[@]}"; do
  debs+=("./$dir/${p}_${version}_$arch.deb")
done
mkdir -p "$work/prev"
for deb in "${debs[@]}"; do
  rm -rf "$work/unpacked"
  dpkg-deb -R "$deb" "$work/unpacked"
  sed -i -e "s/^Version: .*/Version: $previous/" -e "s/(= $version)/(= $previous)/g" "$work/unpacked/DEBIAN/control"
  dpkg-deb -b "$work/unpacked" "$work/prev/" >/dev/null
done
rm -rf "$work/unpacked"

# Test files in a folder of their own, away from the checkout.
cp tests/samples/files/tinytga/logo_type2_24bpp_bl.tga "$work/files/logo.tga"
# 16-bit colour-map entries, which gdk-pixbuf's own module reads with red and blue swapped.
cp tests/samples/files/tinytga/logo_type1_16bpp_bl.tga "$work/files/cmap16.tga"

chown -R 65534:65534 "$work"

# ---- 1. the previous version, and a copy under /usr/local ------------------------------

mkdir -p /usr/local/bin /usr/local/lib/targa-host
printf '#!/bin/sh\necho "targa-host 0.9 (make install)"\n' >/usr/local/bin/targa-host
chmod 755 /usr/local/bin/targa-host
printf '/usr/local/bin/targa-host\n' >/usr/local/lib/targa-host/installed-files
say "installing $previous (with what the packages need)"
apt_get install "$work"/prev/*.deb >"$work/apt-prev.log" 2>&1 || {
  # The cached root's package lists may be older than the registry.
  apt-get update -qq
  apt_get install "$work"/prev/*.deb >"$work/apt-prev.log" 2>&1 || { cat "$work/apt-prev.log"; exit 1; }
}
check "the install names the copy make install left in /usr/local" grep -F "/usr/local/bin/targa-host" "$work/apt-prev.log"
grep -F "/usr/local" "$work/apt-prev.log" | sed 's/^/    /'
check "that copy is the one a shell finds first" bash -c '[ "$(command -v targa-host)" = /usr/local/bin/targa-host ]'
rm -rf /usr/local/bin/targa-host /usr/local/lib/targa-host
check "$previous converts" as_user bash -c "cd $work/files && targa-host convert logo.tga prev.png"

# ---- 2. the upgrade, then each thing the packages give -----------------------------------

say "upgrading to $version"
check "upgrade to $version" apt_get install "${debs[@]}"
for p in "${packages[@]}"; do
  check "$p is $version" bash -c "[ \"\$(dpkg-query -W -f='\${Version}' $p)\" = '$version' ]"
done
check "targa-host --version prints debian/changelog's version" \
  as_user bash -c "[ \"\$(targa-host --version)\" = 'targa-host $version' ]"
# The PNG may come out as a palette image (the logo has few colours), and
# the TGA made from it colour-mapped: the pixels are what must come back.
check "targa-host convert from another folder" as_user bash -c "cd $work/files && targa-host convert logo.tga logo.png &&
  targa-host convert logo.png again.tga && targa-host convert again.tga again.pam &&
  targa-host convert logo.tga logo.pam && cmp -s logo.pam again.pam &&
  head -c 8 logo.png | od -An -tx1 | grep -q '89 50 4e 47 0d 0a 1a 0a'"
check "targa-host convert from /" as_user bash -c "cd / && targa-host convert $work/files/logo.tga $work/files/root.pam"
check "man targa-host" as_user bash -c 'man -w targa-host | grep -qx /usr/share/man/man1/targa-host.1.gz &&
  man -P cat targa-host 2>/dev/null | grep -q "targa-host"'
# What bash-completion loads by itself for the command, then what it offers.
complete_words() { # complete_words WORD...: what the completion offers for the last one
  as_user bash -c 'source /usr/share/bash-completion/bash_completion && __load_completion targa-host &&
    COMP_WORDS=("$@") && COMP_CWORD=$((${#COMP_WORDS[@]} - 1)) && _targa_host && printf "%s\n" "${COMPREPLY[@]}"' \
    bash "$@"
}
offers() { # offers WORD WORDS...: the completion of WORDS offers WORD
  local word=$1
  shift
  complete_words "$@" | grep -qx -- "$word"
}
check "bash completion of the commands" offers convert targa-host con
check "bash completion of an option's words" offers png targa-host convert --to ''

if [[ " ${packages[*]} " == *" glycin-loader-targa "* ]]; then
  check "the glycin loader, and the key file a user copies to name it" bash -c "[ -x $glycin_loader ] &&
    grep -qx 'Exec = $glycin_loader' /usr/share/doc/glycin-loader-targa/examples/targa-glycin.conf &&
    [ -z \"\$(ls /usr/share/glycin-loaders/*/conf.d/ | grep -i targa)\" ]"
fi
cache=$(ls /usr/lib/"$multiarch"/gdk-pixbuf-2.0/2.10.0/loaders.cache)
# The module entries last of those that read tga ("/path/module.so" lines,
# each followed by its format's lines).
last_tga_module() { awk '/^"\// { m = $1 } /^"tga"/ { last = m } END { print last }' "$cache"; }
ours_last() { last_tga_module | grep -q libpixbufloader-tga_targa.so; }
check "gdk-pixbuf's trigger put our module last for tga in the loaders cache" ours_last
# The module runs $TARGA_PIXBUF_HOST where set: a stand-in that notes each run,
# then runs the installed program.
printf '#!/bin/sh\necho run >>%s/host-runs\nexec /usr/bin/targa-host "$@"\n' "$work" >"$work/noting-host"
chmod 755 "$work/noting-host"
check "gdk-pixbuf-thumbnailer through our module" as_user bash -c "cd $work/files && rm -f $work/host-runs &&
  TARGA_PIXBUF_HOST=$work/noting-host gdk-pixbuf-thumbnailer -s 64 cmap16.tga thumb.png && [ -s thumb.png ] &&
  [ -s $work/host-runs ]"
check "gdk-pixbuf-thumbnailer with the installed program" as_user bash -c "cd $work/files &&
  gdk-pixbuf-thumbnailer -s 64 logo.tga thumb2.png && [ -s thumb2.png ]"

# GIMP, headless, with a profile of its own that no step has touched.
if [[ "$release" == 13 ]]; then
  gimp_run() { # gimp_run PROFILE SCHEME
    as_user env GIMP3_DIRECTORY="$1" timeout -k 10 300 gimp-console-3.0 -i --batch-interpreter=plug-in-script-fu-eval -b "$2" --quit
  }
  load_with() { # the Script-Fu that loads IN with PROCEDURE and writes OUT as PNG
    echo "(let* ((img (car ($1 RUN-NONINTERACTIVE \"$2\")))) (gimp-file-save RUN-NONINTERACTIVE img \"$3\") (gimp-image-delete img))"
  }
  plugin_folder=$(ls -d /usr/lib/"$multiarch"/gimp/3.0/plug-ins/targa-gimp3)
  plugin_name=targa-gimp3
  profile_of() { echo "$1/.config/GIMP/3.0"; }
else
  gimp_run() {
    as_user env GIMP2_DIRECTORY="$1" timeout -k 10 300 gimp-console-2.10 -i -b "$2" -b '(gimp-quit 0)'
  }
  load_with() {
    echo "(let* ((img (car ($1 RUN-NONINTERACTIVE \"$2\" \"$2\"))) (drw (car (gimp-image-get-active-drawable img)))) (file-png-save RUN-NONINTERACTIVE img drw \"$3\" \"$3\" 0 9 0 0 0 0 0) (gimp-image-delete img))"
  }
  plugin_folder=/usr/lib/gimp/2.0/plug-ins/targa-gimp
  plugin_name=targa-gimp
  profile_of() { echo "$1/.config/GIMP/2.10"; }
fi
gimp_opens() { # gimp_opens PROFILE PROCEDURE OUT: GIMP opened logo.tga with PROCEDURE and wrote OUT
  rm -f "$3"
  gimp_run "$1" "$(load_with "$2" "$work/files/logo.tga" "$3")" >"$work/gimp.log" 2>&1 || true
  [[ -s "$3" ]] || { tail -n 8 "$work/gimp.log"; return 1; }
}
check "GIMP opens a TGA through the packaged plug-in, new profile" gimp_opens "$work/gimp-a" file-targa-load "$work/files/gimp-a.png"
check "GIMP's File > Open of a TGA (gimp-file-load) works" gimp_opens "$work/gimp-a" gimp-file-load "$work/files/gimp-b.png"

# ---- 3. a per-user make gimp-install beside the package ------------------------------------

# Each copy becomes a stand-in that notes its name, then runs the packaged
# program (which finds its plug-in beside itself): which one GIMP runs to
# open a file is then on record.
mv "$plugin_folder/$plugin_name" "$plugin_folder/$plugin_name.packaged"
printf '#!/bin/sh\ncase " $* " in *" -run "*) echo packaged >>%s/gimp-runs ;; esac\nexec %s "$@"\n' \
  "$work" "$plugin_folder/$plugin_name.packaged" >"$plugin_folder/$plugin_name"
chmod 755 "$plugin_folder/$plugin_name"
mkdir -p "$work/user-build"
printf '#!/bin/sh\ncase " $* " in *" -run "*) echo per-user >>%s/gimp-runs ;; esac\nexec %s "$@"\n' \
  "$work" "$plugin_folder/$plugin_name.packaged" >"$work/user-build/$plugin_name"
chmod 755 "$work/user-build/$plugin_name"
cp "/usr/lib/$multiarch/targa-host/"{targa.so,libtoolbox.so,targa-resources.json} "$work/user-build/"
user_home=$work/user
mkdir -p "$user_home"
chown -R 65534:65534 "$work"
as_user env HOME="$user_home" XDG_CONFIG_HOME="$user_home/.config" host/gimp/install.sh install "$work/user-build" --keep-symbols \
  >"$work/gimp-install.log" 2>&1 || true
cat "$work/gimp-install.log" | sed 's/^/    /'
rm -f "$work/gimp-runs"
check "GIMP opens a TGA with both copies there" gimp_opens "$(profile_of "$user_home")" file-targa-load "$work/files/both.png"
say "measured: with both, GIMP ran the $(sort -u "$work/gimp-runs" 2>/dev/null | tr '\n' ' ')copy"
check "GIMP runs the per-user copy, as make gimp-install says" bash -c "[ \"\$(sort -u $work/gimp-runs)\" = per-user ] &&
  grep -q 'GIMP runs this copy' $work/gimp-install.log"
as_user env HOME="$user_home" XDG_CONFIG_HOME="$user_home/.config" host/gimp/install.sh uninstall >/dev/null
mv "$plugin_folder/$plugin_name.packaged" "$plugin_folder/$plugin_name"

# ---- 4. apt remove of each ----------------------------------------------------------------

check "apt remove gimp-plugin-targa" apt_get remove gimp-plugin-targa
check "its plug-in folder is gone" bash -c "[ ! -e $plugin_folder ]"
check "GIMP no longer has file-targa-load" not gimp_opens "$work/gimp-c" file-targa-load "$work/files/gimp-c.png"
check "GIMP opens the TGA with its own loader" gimp_opens "$work/gimp-c" gimp-file-load "$work/files/gimp-d.png"

check "apt remove gdk-pixbuf-loader-targa" apt_get remove gdk-pixbuf-loader-targa
check "the loaders cache no longer lists our module" bash -c "! grep -q libpixbufloader-tga_targa $cache"
check "gdk-pixbuf-thumbnailer reads the TGA with gdk-pixbuf's own module" as_user bash -c "cd $work/files && rm -f $work/host-runs &&
  TARGA_PIXBUF_HOST=$work/noting-host gdk-pixbuf-thumbnailer -s 64 cmap16.tga thumb3.png && [ -s thumb3.png ] &&
  [ ! -e $work/host-runs ]"

if [[ " ${packages[*]} " == *" glycin-loader-targa "* ]]; then
  check "apt remove glycin-loader-targa" apt_get remove glycin-loader-targa
  check "the glycin loader is gone" bash -c "[ ! -e $glycin_loader ] && [ ! -e ${glycin_loader%/*} ]"
fi
check "apt remove targa-host" apt_get remove targa-host
check "targa-host, its folder, manual page and completion are gone" bash -c "! command -v targa-host &&
  [ ! -e /usr/lib/$multiarch/targa-host ] && ! man -w targa-host && [ ! -e /usr/share/bash-completion/completions/targa-host ]"

# ---- 5. purge --------------------------------------------------------------------------------

# apt no longer knows packages installed from files once they are removed: dpkg purges them.
check "purge" dpkg --purge "${packages[@]}"
check "autoremove of what they pulled in" apt_get autoremove --purge
# man-db's trigger updates its index without purging what is gone (mandb
# -p); its daily job purges: after it, the index names targa-host no more.
purged_from_man_index() {
  setpriv --reuid man --regid man --init-groups -- mandb -q
  not as_user whatis targa-host
}
check "after man-db's daily mandb, its index no longer names targa-host" purged_from_man_index
check "dpkg knows none of them" bash -c "! dpkg-query -W -f='\${db:Status-Abbrev} \${Package}\n' ${packages[*]} 2>/dev/null | grep -v '^un '"

if [[ $failures -gt 0 ]]; then
  say "$failures checks failed"
  exit 1
fi
say "every check passed"
