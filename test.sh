#!/usr/bin/env bash
# Builds and runs every test: unit, in-process, host and editor tests (under
# Xvfb), then the same under AddressSanitizer + UndefinedBehaviorSanitizer, then
# the threaded tests under ThreadSanitizer.
set -euo pipefail
cd "$(dirname "$0")"
bash cmake/install-packages.sh

jobs="$(nproc)"

run_suite() {
    local dir="$1"; shift
    cmake -S . -B "$dir" "$@"
    cmake --build "$dir" -j "$jobs"
    xvfb-run -a -s "-screen 0 1280x1024x24" ctest --test-dir "$dir" --output-on-failure --no-tests=error -j "$jobs" ${CTEST_EXTRA:-}
}

run_suite build -DCMAKE_BUILD_TYPE=RelWithDebInfo

ASAN_OPTIONS=detect_leaks=1:abort_on_error=1 UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 \
    run_suite build-asan -DCMAKE_BUILD_TYPE=Debug -DPENDAR_SANITIZE=address

# Under ThreadSanitizer: the pure code (label tsan) and the threaded processor tests.
export TSAN_OPTIONS="halt_on_error=1:second_deadlock_stack=1:suppressions=$PWD/tests/tsan.supp"
CTEST_EXTRA="-L tsan" run_suite build-tsan -DCMAKE_BUILD_TYPE=RelWithDebInfo -DPENDAR_SANITIZE=thread
xvfb-run -a -s "-screen 0 1280x1024x24" ctest --test-dir build-tsan --output-on-failure --no-tests=error -j "$jobs" -R "^Threaded"
