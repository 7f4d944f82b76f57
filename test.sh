#!/usr/bin/env bash
# Sets up, builds and runs every test: once optimised, once with
# AddressSanitizer and UndefinedBehaviorSanitizer, and once more with
# ThreadSanitizer (less the long single-threaded transform checks, which hold
# no thread to watch and run many times slower under it); then the parsers
# under libFuzzer.
set -euo pipefail
here="$(cd "$(dirname "$0")" && pwd)"
"$here/tools/setup.sh"
jobs="$(nproc)"
export SDL_AUDIODRIVER=dummy

cmake -S "$here" -B "$here/build/release" -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build "$here/build/release" -j"$jobs"
(cd "$here/build/release" && ctest -j"$jobs" --output-on-failure)

cmake -S "$here" -B "$here/build/asan" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DOMBRIX_SANITIZE=address >/dev/null
cmake --build "$here/build/asan" -j"$jobs"
(cd "$here/build/asan" && ASAN_OPTIONS=detect_leaks=1 UBSAN_OPTIONS=print_stacktrace=1 \
   ctest -j"$jobs" --output-on-failure)

cmake -S "$here" -B "$here/build/tsan" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DOMBRIX_SANITIZE=thread >/dev/null
cmake --build "$here/build/tsan" -j"$jobs"
single_threaded_numeric='Implementations\.EveryVersionTableEntryAgainstNaiveDft|MmxForms\.BackwardBitExactAgainstScalarReference'
(cd "$here/build/tsan" && TSAN_OPTIONS="halt_on_error=1 suppressions=$here/tools/tsan.supp" \
   ctest -j"$jobs" --output-on-failure -E "$single_threaded_numeric")

# The parsers of outside input under libFuzzer, a fixed number of runs per
# target over seeds the program writes (skipped without clang).
"$here/fuzz/run.sh"
