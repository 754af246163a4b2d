#!/usr/bin/env bash
# Installs what this project needs on a fresh Debian machine: run as root it
# installs the missing packages with apt-get; otherwise it prints the exact
# command to run and stops.
set -euo pipefail

packages=(
  cmake make g++ pkg-config
  googletest            # GoogleTest and GoogleMock sources, built by the project
  gcc-multilib g++-multilib  # the 32-bit build
  libpng-dev            # PNG files on the host side
)
# Further groups are appended by the parts of the project that need them.
if [[ -f "$(dirname "$0")/packages.list" ]]; then
  while read -r name _; do
    [[ -n "$name" && "$name" != \#* ]] && packages+=("$name")
  done < "$(dirname "$0")/packages.list"
fi

missing=()
for p in "${packages[@]}"; do
  [[ "$p" == \#* ]] && continue
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed"; then
    missing+=("$p")
  fi
done

if [[ ${#missing[@]} -eq 0 ]]; then
  exit 0
fi

if [[ $(id -u) -eq 0 ]]; then
  echo "setup: installing ${missing[*]}" >&2
  export DEBIAN_FRONTEND=noninteractive
  # Packages of another architecture (name:i386) need it enabled first.
  for p in "${missing[@]}"; do
    if [[ "$p" == *:* ]] && ! dpkg --print-foreign-architectures | grep -qx "${p##*:}"; then
      dpkg --add-architecture "${p##*:}"
    fi
  done
  apt-get update -qq
  apt-get install -y -qq --no-install-recommends "${missing[@]}" >/dev/null
else
  echo "setup: this machine lacks: ${missing[*]}" >&2
  echo "setup: install them with (after 'sudo dpkg --add-architecture i386' for the :i386 ones):" >&2
  echo "  sudo apt-get install -y ${missing[*]}" >&2
  exit 1
fi
