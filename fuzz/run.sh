#!/usr/bin/env bash
# Fuzzes one target for real with libFuzzer (clang, AddressSanitizer and
# UndefinedBehaviorSanitizer), starting from its stored corpus.
# Usage: fuzz/run.sh TARGET [SECONDS]     (TARGET: a name from fuzz/targets/)
#        fuzz/run.sh --list
# New interesting inputs go to build-fuzz/corpus/TARGET (the stored corpus is
# only read); a finding is written to build-fuzz/findings/ and ends the run
# with a non-zero status. Add a finding, once fixed, to fuzz/corpus/TARGET/ so
# that the normal test run replays it.
set -euo pipefail
cd "$(dirname "$0")/.."

if [ "${1:-}" = "--list" ]; then
  ls fuzz/targets | sed 's/\.cpp$//'
  exit 0
fi
target="${1:?usage: fuzz/run.sh TARGET [SECONDS]}"
seconds="${2:-60}"
[ -f "fuzz/targets/$target.cpp" ] || { echo "fuzz/run.sh: no target $target" >&2; exit 2; }

# The fuzz build alone needs clang and its libFuzzer runtime.
need=()
for p in clang libclang-rt-14-dev; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || need+=("$p")
done
if ((${#need[@]})); then
  SUDO=""
  [ "$(id -u)" -ne 0 ] && SUDO="sudo"
  $SUDO apt-get update -qq
  DEBIAN_FRONTEND=noninteractive $SUDO apt-get install -y -qq --no-install-recommends "${need[@]}"
fi

# Everything the target links is instrumented for coverage.
./setup.sh build-fuzz -DCMAKE_CXX_COMPILER=clang++ \
  -DSANITIZE=address -DBUILD_BENCH=OFF -DFUZZ=ON \
  -DCMAKE_CXX_FLAGS=-fsanitize=fuzzer-no-link --target "fuzz_$target"

mkdir -p "build-fuzz/corpus/$target" build-fuzz/findings
# Absolute paths: some targets work in a folder of their own.
top="$(pwd)"
export ASAN_OPTIONS="detect_leaks=0:abort_on_error=1"
export UBSAN_OPTIONS="print_stacktrace=1"
exec "$top/build-fuzz/fuzz/fuzz_$target" -max_total_time="$seconds" -timeout=10 -rss_limit_mb=2048 \
  -max_len=4096 -print_final_stats=1 -artifact_prefix="$top/build-fuzz/findings/$target-" \
  "$top/build-fuzz/corpus/$target" "$top/fuzz/corpus/$target"
