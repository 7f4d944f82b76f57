#!/usr/bin/env bash
# Builds the fuzz targets of the parsers of outside input (clang, libFuzzer
# with AddressSanitizer and UndefinedBehaviorSanitizer) in build/fuzz, makes
# their seed corpora with the program's own writers, and runs each target.
#
#   fuzz/run.sh                        the test command's run: a fixed number
#                                      of runs per target from its seeds, with
#                                      a fixed random seed (test.sh runs it)
#   fuzz/run.sh --seconds S [TARGET...] longer runs: S seconds per target, all
#                                      targets at once, each with a corpus
#                                      kept in build/fuzz/corpus/TARGET
#
# Without clang and its fuzzer runtime (Debian: clang, libclang-rt-14-dev)
# the targets are skipped. A crash, a sanitizer report or a time-out fails
# the run; the input that did it is kept in build/fuzz/crashes/ and is run
# again with build/fuzz/fuzz/fuzz_TARGET FILE.
set -euo pipefail
here="$(cd "$(dirname "$0")/.." && pwd)"
build="$here/build/fuzz"
jobs="$(nproc)"

seconds=0
if [ "${1:-}" = "--seconds" ]; then
  seconds="${2:?--seconds needs a number}"
  shift 2
fi
all=(userint modepar winrec graphrec rawfile wavfile reclist corrections texts stations netpacket netmsg)
targets=("$@")
((${#targets[@]})) || targets=("${all[@]}")

# The largest input of each target (the parameter files just past their
# 4095-byte limit, the texts past the shipped files, the calibration files
# past a stored table of 1024 points on two channels) and the runs of the
# test command's pass (a few seconds each).
declare -A max_len=([userint]=4200 [modepar]=4200 [winrec]=4200 [graphrec]=4200
                    [rawfile]=4096 [wavfile]=4096 [reclist]=2048 [corrections]=24576
                    [texts]=8192 [stations]=8192 [netpacket]=8496 [netmsg]=1024)
declare -A runs=([userint]=20000 [modepar]=4000 [winrec]=10000 [graphrec]=1000
                 [rawfile]=20000 [wavfile]=20000 [reclist]=10000 [corrections]=1000
                 [texts]=6000 [stations]=2000 [netpacket]=20000 [netmsg]=50000)

# The targets' working directories go here too (TMPDIR), in memory when the
# system has /dev/shm, and are removed with it even after a crash.
scratch="$(mktemp -d -p /dev/shm 2>/dev/null || mktemp -d)"
trap 'rm -rf "$scratch"' EXIT
probe='extern "C" int LLVMFuzzerTestOneInput(const unsigned char *, unsigned long) { return 0; }'
if ! command -v clang++ >/dev/null 2>&1 ||
   ! echo "$probe" | clang++ -x c++ -fsanitize=fuzzer,address,undefined - -o "$scratch/probe" 2>/dev/null; then
  echo "fuzz: no clang with the libFuzzer runtime; the fuzz targets are not run"
  exit 0
fi

cmake -S "$here" -B "$build" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DCMAKE_CXX_COMPILER=clang++ \
  -DOMBRIX_FUZZ=ON >/dev/null
cmake --build "$build" -j"$jobs" --target ombrix_fuzzers
rm -rf "$build/seeds"
"$build/fuzz/ombrix_fuzz_seeds" "$build/seeds"
mkdir -p "$build/crashes"

export TMPDIR="$scratch"
export ASAN_OPTIONS="${ASAN_OPTIONS:-detect_leaks=1}"
export UBSAN_OPTIONS="${UBSAN_OPTIONS:-print_stacktrace=1}"

# run TARGET LOG: one target; its exit status.
run() {
  local t="$1" log="$2" corpus options
  options=(-max_len="${max_len[$t]}" -timeout=20 -rss_limit_mb=2048
           -artifact_prefix="$build/crashes/$t-")
  if ((seconds > 0)); then
    corpus="$build/corpus/$t"
    options+=(-max_total_time="$seconds")
  else
    corpus="$scratch/corpus-$t"  # this run's new inputs only
    options+=(-runs="${runs[$t]}" -seed=1)
  fi
  mkdir -p "$corpus"
  "$build/fuzz/fuzz_$t" "${options[@]}" "$corpus" "$build/seeds/$t" >"$log" 2>&1
}

failed=()
start=$SECONDS
if ((seconds > 0)); then
  declare -A pid
  for t in "${targets[@]}"; do
    run "$t" "$scratch/$t.log" &
    pid[$t]=$!
  done
  for t in "${targets[@]}"; do
    wait "${pid[$t]}" || failed+=("$t")
  done
else
  for t in "${targets[@]}"; do
    run "$t" "$scratch/$t.log" || failed+=("$t")
  done
fi
for t in "${targets[@]}"; do
  printf 'fuzz_%-12s %s\n' "$t" "$(grep -E '^Done' "$scratch/$t.log" || echo '(no result)')"
done
echo "fuzz: ${#targets[@]} targets in $((SECONDS - start)) s"
for t in "${failed[@]}"; do
  echo "---- fuzz_$t failed:"
  grep -v -E '^#[0-9]+' "$scratch/$t.log" | tail -n 80
done
((${#failed[@]} == 0))
