#!/usr/bin/env bash
# Installs every Debian and npm package the project needs. Safe to run again:
# apt-get update runs once per machine (or when a package is missing), and only
# missing packages are installed.
set -euo pipefail
here="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)"
root="$(cd "$here/.." && pwd)"

sudo_cmd=()
if [ "$(id -u)" -ne 0 ]; then sudo_cmd=(sudo); fi

wanted=()
for list in "$here"/apt/*.txt; do
  while IFS= read -r line; do
    line="${line%%#*}"; line="$(echo "$line" | xargs)"
    [ -n "$line" ] && wanted+=("$line")
  done < "$list"
done

# Node.js and npm for the interface build: use the machine's own when present
# (Debian's npm package conflicts with other Node.js builds).
if ! command -v node >/dev/null 2>&1 || ! command -v npm >/dev/null 2>&1; then
  wanted+=(nodejs npm)
fi

missing=()
for pkg in "${wanted[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$pkg" 2>/dev/null | grep -q 'install ok installed'; then
    missing+=("$pkg")
  fi
done

if [ "${#missing[@]}" -gt 0 ]; then
  echo "setup: installing ${#missing[@]} Debian packages${sudo_cmd:+ through sudo}: ${missing[*]}"
  if [ "${#sudo_cmd[@]}" -gt 0 ] && ! command -v sudo >/dev/null 2>&1; then
    echo "setup: not root and sudo is missing: install these packages as root, then run again" >&2
    exit 1
  fi
  export DEBIAN_FRONTEND=noninteractive
  "${sudo_cmd[@]}" apt-get -o DPkg::Lock::Timeout=600 update -qq
  "${sudo_cmd[@]}" apt-get -o DPkg::Lock::Timeout=600 install -y -qq --no-install-recommends "${missing[@]}" >/dev/null
else
  echo "setup: all ${#wanted[@]} Debian packages are present; nothing to install"
fi

# ProFTPD and Pure-FTPd, test peers whose Debian packages conflict with
# vsftpd's: fetched with apt-get download and unpacked into build-peers/, a
# folder of their own (never installed, never run as services); the tests
# start them on loopback with their own configuration. Their libraries are
# installed above (scripts/apt/ftp.txt).
peers="$root/build-peers"
for pkg in proftpd-core pure-ftpd; do
  [ -f "$peers/$pkg/.unpacked" ] && continue
  rm -rf "$peers/$pkg" "$peers/download-$pkg"
  mkdir -p "$peers/download-$pkg"
  if ! (cd "$peers/download-$pkg" && apt-get download -qq "$pkg" >/dev/null 2>&1); then
    export DEBIAN_FRONTEND=noninteractive
    "${sudo_cmd[@]}" apt-get -o DPkg::Lock::Timeout=600 update -qq
    (cd "$peers/download-$pkg" && apt-get download -qq "$pkg" >/dev/null)
  fi
  dpkg-deb -x "$peers/download-$pkg/"*.deb "$peers/$pkg"
  rm -rf "$peers/download-$pkg"
  touch "$peers/$pkg/.unpacked"
  echo "setup: unpacked $pkg into build-peers/$pkg"
done

# Daemons we only use as test peers must not run as system services.
for svc in vsftpd proftpd ssh; do
  if command -v systemctl >/dev/null 2>&1 && systemctl is-enabled "$svc" >/dev/null 2>&1; then
    "${sudo_cmd[@]}" systemctl disable --now "$svc" >/dev/null 2>&1 || true
  fi
done

# Interface packages (exact versions from the lock file).
if [ -f "$root/ui/package-lock.json" ]; then
  stamp="$root/ui/node_modules/.quarn-lock-stamp"
  if [ ! -f "$stamp" ] || ! cmp -s "$root/ui/package-lock.json" "$stamp"; then
    (cd "$root/ui" && npm ci --no-audit --no-fund --loglevel=error)
    cp "$root/ui/package-lock.json" "$stamp"
  fi
fi
echo "setup: done"
