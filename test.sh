#!/usr/bin/env bash
# Sets up and runs every test: the normal build, then the whole suite again
# under AddressSanitizer + UndefinedBehaviorSanitizer, then under
# ThreadSanitizer. The first two also replay every fuzz corpus (fuzz_replay_*,
# no clang needed). Pass "quick" to run the normal build only, without the
# tests against a real WordPress (label "wordpress"). Those run in the normal
# build only: the sanitizer builds would test the same requests again.
set -euo pipefail
cd "$(dirname "$0")"
export QT_QPA_PLATFORM=offscreen
jobs="$(nproc)"

./setup.sh build
if [ "${1:-}" = "quick" ]; then
  (cd build && ctest --output-on-failure -j"$jobs" -LE wordpress)
  exit 0
fi
(cd build && ctest --output-on-failure -j"$jobs")

./setup.sh build-asan -DSANITIZE=address -DBUILD_BENCH=OFF
(cd build-asan && ASAN_OPTIONS=detect_leaks=1 UBSAN_OPTIONS=print_stacktrace=1 \
  LSAN_OPTIONS="suppressions=$(pwd)/../tests/lsan.supp" \
  ctest --output-on-failure -j"$jobs" -LE wordpress)

# ThreadSanitizer: the programs whose tests run threads (workers, hand-overs,
# local servers).
THREADED=(spin_job_test collection_run_test article_steps_test http_client_test
          workers_test shutdown_test document_tools_test text_safety_test
          word_table_manager_test collection_steer_ui_test)
# Word tables read in halves on two connections; spinning on two threads.
THREADED+=(spin_text_test)
# Two connections on two threads; a lock waited for while another thread holds it.
THREADED+=(history_test folder_lock_test)
# A local receiver on a thread of its own.
THREADED+=(upload_test)
./setup.sh build-tsan -DSANITIZE=thread -DBUILD_BENCH=OFF --target "${THREADED[@]}"
(cd build-tsan && TSAN_OPTIONS="suppressions=$(pwd)/../tests/tsan.supp halt_on_error=1 second_deadlock_stack=1" \
  ctest --output-on-failure -j"$jobs" -E '_NOT_BUILT$' -LE wordpress)
