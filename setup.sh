#!/usr/bin/env bash
# Installs the Debian packages needed, then configures and builds into
# build/ (or the folder given first).
# Usage: ./setup.sh [--app] [BUILD_DIR [extra cmake arguments...] [--target NAME...]]
#   --app  only what the program needs to build and run (no test libraries)
set -euo pipefail
cd "$(dirname "$0")"

# What the program needs to build, run and be packaged (dpkg-dev: cpack's
# dependency scan).
APP_PACKAGES=(
  cmake make ninja-build g++ pkg-config
  qt6-base-dev qt6-qpa-plugins qt6-translations-l10n
  libsqlite3-dev libcurl4-openssl-dev zlib1g-dev libgumbo-dev
  fonts-wqy-microhei
  dpkg-dev
)
# What the tests, the benchmarks and the package check need besides.
TEST_PACKAGES=(
  libssl-dev libgtest-dev libgmock-dev libbenchmark-dev libcpp-httplib-dev
  xvfb xauth imagemagick openbox xdotool
  # A real WordPress for the publishing tests, started by tests/wordpress/
  # wp-local.sh under the test's own folder (no system service used).
  wordpress mariadb-server php-cli php-mysql
)

PACKAGES=("${APP_PACKAGES[@]}")
if [ "${1:-}" = "--app" ]; then
  shift
else
  PACKAGES+=("${TEST_PACKAGES[@]}")
fi

# One dpkg-query for all names keeps a start with nothing to install fast.
installed="$(dpkg-query -W -f='${db:Status-Abbrev} ${Package}\n' "${PACKAGES[@]}" 2>/dev/null |
             awk '$1 == "ii" {print $2}' | sed 's/:.*//' || true)"
missing=()
for p in "${PACKAGES[@]}"; do
  grep -qxF "$p" <<<"$installed" || missing+=("$p")
done
if ((${#missing[@]})); then
  SUDO=""
  [ "$(id -u)" -ne 0 ] && SUDO="sudo"
  echo "setup: installing ${missing[*]}"
  $SUDO apt-get update -qq
  DEBIAN_FRONTEND=noninteractive $SUDO apt-get install -y -qq --no-install-recommends "${missing[@]}"
fi

BUILD_DIR="${1:-build}"
shift || true
# cmake arguments, then optionally --target NAME... to build only those.
cmake_args=()
targets=()
while (($#)); do
  if [ "$1" = "--target" ]; then
    shift
    targets=("$@")
    break
  fi
  cmake_args+=("$1")
  shift
done
# Configure only when the folder is new or the arguments changed: the build
# itself re-runs cmake when a CMakeLists.txt or a source list changed.
stamp="$BUILD_DIR/.setup-args"
args_now="$(printf '%s\n' -DCMAKE_BUILD_TYPE=RelWithDebInfo "${cmake_args[@]}")"
if [ ! -f "$BUILD_DIR/CMakeCache.txt" ] || [ "$(cat "$stamp" 2>/dev/null)" != "$args_now" ]; then
  cmake -S . -B "$BUILD_DIR" -DCMAKE_BUILD_TYPE=RelWithDebInfo "${cmake_args[@]}" >/dev/null
  printf '%s\n' "$args_now" >"$stamp"
fi
if ((${#targets[@]})); then
  cmake --build "$BUILD_DIR" -j"$(nproc)" --target "${targets[@]}"
else
  cmake --build "$BUILD_DIR" -j"$(nproc)"
fi
