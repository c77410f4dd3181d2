#!/usr/bin/env bash
# Installs, builds, starts the local signalling server and opens the desktop client against it.
# Extra arguments go to the client (for example: --profile bob for a second user).
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/setup.sh
scripts/build.sh
BUILD_DIR=${MORAVEL_BUILD_DIR:-build}

if [ -z "${DISPLAY:-}" ] && [ -z "${WAYLAND_DISPLAY:-}" ]; then
  echo "run: no display found (neither DISPLAY nor WAYLAND_DISPLAY is set)." >&2
  echo "run: start Moravel from a desktop session, or under a virtual display: xvfb-run -a scripts/run.sh" >&2
  exit 1
fi

server_pid=""
# The build's default server address is the local server on port 3000; start it unless one runs.
if ! (exec 3<>/dev/tcp/127.0.0.1/3000) 2>/dev/null; then
  "$BUILD_DIR/server/moravel-signal" --host 127.0.0.1 --port 3000 &
  server_pid=$!
  trap '[ -n "$server_pid" ] && kill "$server_pid" 2>/dev/null' EXIT
  sleep 0.5
fi
# Chromium refuses its sandbox as root; only then is it switched off, for this run alone.
if [ "$(id -u)" -eq 0 ]; then export QTWEBENGINE_DISABLE_SANDBOX=1; fi
"$BUILD_DIR/host/moravel" "$@"
