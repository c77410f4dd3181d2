#!/usr/bin/env bash
# Installs every Debian and npm package the project needs. Idempotent: when everything is
# present it only checks and returns within a second or two.
set -euo pipefail
cd "$(dirname "$0")/.."

APT_PACKAGES=(
  build-essential cmake ninja-build pkg-config clang libclang-rt-14-dev clang-format
  qt6-base-dev qt6-webengine-dev qt6-webchannel-dev libqt6webenginecore6-bin
  libbrotli-dev libboost-dev libssl-dev nlohmann-json3-dev
  libgtest-dev libgmock-dev libbenchmark-dev
  chromium fonts-liberation fonts-dejavu-core xvfb xauth x11-utils iproute2 util-linux procps
  dbus-daemon dpkg-dev help2man lintian systemd
  binutils-mingw-w64-x86-64 libx11-dev xclip openssl
  coturn redis-server haproxy libsqlite3-dev sqlite3 libhiredis-dev nftables iptables
  python3-fonttools python3-brotli
)

missing=()
for p in "${APT_PACKAGES[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed' || missing+=("$p")
done
# Node.js may come from elsewhere than Debian; Debian's packages only when there is none.
command -v node >/dev/null && command -v npm >/dev/null || missing+=(nodejs npm)
if [ ${#missing[@]} -gt 0 ]; then
  echo "setup: installing ${missing[*]}"
  SUDO=""; [ "$(id -u)" -eq 0 ] || SUDO="sudo"
  $SUDO apt-get -o DPkg::Lock::Timeout=600 update -q
  DEBIAN_FRONTEND=noninteractive $SUDO apt-get -o DPkg::Lock::Timeout=600 install -y -q "${missing[@]}"
fi

# npm: reinstall only when the lock file changed since the last install.
stamp=node_modules/.moravel-lock
if [ ! -f "$stamp" ] || ! cmp -s package-lock.json "$stamp"; then
  echo "setup: installing npm packages"
  npm ci --no-audit --no-fund
  cp package-lock.json "$stamp"
fi
