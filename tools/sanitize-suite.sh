#!/usr/bin/env bash
# Builds the program and the tests with AddressSanitizer and UndefinedBehaviorSanitizer in
# build-asan (KESTRIN_SANITIZE=ON) and runs the whole suite there. Any finding ends the process
# that makes it with a failure and a stack, so its test fails: memory errors, undefined
# behaviour and leaks (leaks of the system libraries underneath are suppressed in
# tools/lsan.supp, each with its reason). Extra arguments go to ctest (e.g. -R test_sheet).
set -euo pipefail
cd "$(dirname "$0")/.."
export CCACHE_BASEDIR="$PWD"
cmake -S . -B build-asan -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DKESTRIN_SANITIZE=ON
cmake --build build-asan

# intercept_tls_get_addr=0: the leak check's record of the threads' dynamically allocated TLS
# (glibc's dtv) can hold a stale slot, depending only on how the program's memory is laid out,
# and its tracer then crashes at exit ("Tracer caught signal 11") in a process that leaked
# nothing. Off, the leak check still runs, without that record.
export ASAN_OPTIONS="halt_on_error=1:detect_leaks=1:print_stacktrace=1:strict_init_order=1:intercept_tls_get_addr=0"
export UBSAN_OPTIONS="halt_on_error=1:print_stacktrace=1"
# Quoted: the sanitizers split their options at spaces, commas and colons, which a checkout's
# path may hold.
export LSAN_OPTIONS="suppressions='$PWD/tools/lsan.supp':print_suppressions=0"
export QT_QPA_PLATFORM=offscreen QTWEBENGINE_DISABLE_SANDBOX=1
ctest --test-dir build-asan --output-on-failure -j2 "$@"
