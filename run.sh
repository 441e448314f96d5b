#!/usr/bin/env bash
# Sets up, prepares the working folder with the default db1.mdb (never
# replacing one that is there) and starts the program in it.
# The folder is $MOLING_WORKDIR, or ~/moling-work.
set -euo pipefail
cd "$(dirname "$0")"
./setup.sh build
here="$(pwd)"
work="${MOLING_WORKDIR:-$HOME/moling-work}"
mkdir -p "$work"
if [ ! -e "$work/db1.mdb" ]; then
  cp build/default/db1.mdb "$work/db1.mdb"
  echo "run: created $work/db1.mdb"
fi
cd "$work"
if [ -z "${DISPLAY:-}" ] && [ -z "${WAYLAND_DISPLAY:-}" ] && [ -z "${QT_QPA_PLATFORM:-}" ]; then
  echo "run: no display found; start it from a desktop session (or under xvfb-run)" >&2
  exit 1
fi
exec "$here/build/moling"
