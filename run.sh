#!/usr/bin/env bash
# Sets up and builds the program alone (no tests) into build-app/, then starts
# it. The program works in $MOLING_WORKDIR, or ~/moling-work, and copies the
# default db1.mdb there only when none is present.
set -euo pipefail
cd "$(dirname "$0")"
./setup.sh --app build-app -G Ninja -DBUILD_TESTS=OFF --target moling moling-cli moling-cli-net default_db
if [ -z "${DISPLAY:-}" ] && [ -z "${WAYLAND_DISPLAY:-}" ] && [ -z "${QT_QPA_PLATFORM:-}" ]; then
  echo "run: no display found; start it from a desktop session (or under xvfb-run)" >&2
  exit 1
fi
exec build-app/moling "$@"
