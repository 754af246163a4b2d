#!/usr/bin/env bash
# Installs what this project needs on a fresh Debian machine, from
# scripts/packages.list: run as root it installs the missing packages with
# apt-get; otherwise it prints the exact command to run and stops.
#
#   scripts/setup.sh [GROUP...]          the packages of these groups (all when none)
#   scripts/setup.sh --list [GROUP...]   print them, for this release, and stop
#
# The release is this machine's (12 or 13), or $TARGA_RELEASE.
set -euo pipefail

list_only=false
if [[ "${1:-}" == --list ]]; then
  list_only=true
  shift
fi
groups=("$@")

release=${TARGA_RELEASE:-}
if [[ -z "$release" && -r /etc/os-release ]]; then
  release=$(. /etc/os-release && echo "${VERSION_ID:-}")
fi
release=${release:-12}

# A line's package when one of its groups is asked for and its release (if it
# names one) is this one.
packages=()
while read -r line; do
  line=${line%%#*}
  read -r -a words <<<"$line"
  [[ ${#words[@]} -ge 2 ]] || continue
  wanted=false
  for word in "${words[@]:1}"; do
    if [[ "$word" == 12 || "$word" == 13 ]]; then
      [[ "$word" == "$release" ]] || continue 2
    elif [[ ${#groups[@]} -eq 0 ]]; then
      wanted=true
    else
      for g in "${groups[@]}"; do
        [[ "$word" == "$g" ]] && wanted=true
      done
    fi
  done
  $wanted && packages+=("${words[0]}")
done <"$(dirname "$0")/packages.list"
# The Debian 13 root is for Debian 12 machines; on Debian 13 the normal build
# is already that build.
if [[ "$release" == 13 ]]; then
  packages=("${packages[@]/debootstrap/}")
fi

if $list_only; then
  for p in "${packages[@]}"; do [[ -n "$p" ]] && echo "$p"; done
  exit 0
fi

missing=()
for p in "${packages[@]}"; do
  [[ -n "$p" ]] || continue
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
  if printf '%s\n' "${missing[@]}" | grep -q ':i386$'; then
    echo "setup: install them with (after 'sudo dpkg --add-architecture i386' for the :i386 ones):" >&2
  else
    echo "setup: install them with:" >&2
  fi
  echo "  sudo apt-get install -y ${missing[*]}" >&2
  exit 1
fi
