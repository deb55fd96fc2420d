#!/usr/bin/env bash
# Builds the fuzz targets with clang and runs them, several at a time:
#
#   fuzz/run.sh [seconds] [target ...]      (default: 60 seconds, every target; names without "fuzz_")
#
# Each target starts from its seeds in fuzz/corpus/<name>/ and from what earlier runs found (kept in
# build/fuzz/found/<name>/). A crash, leak, time-out or running out of memory fails the run; the input that did it
# is left in build/fuzz/crashes/<name>/ and the target's output in build/fuzz/logs/<name>.log. Copy such an input
# into fuzz/corpus/<name>/ once the fault is mended, so that every later run checks it again. QH_FUZZ_BUILD names
# another build folder than build/fuzz, for runs side by side; a folder already configured with QH_FUZZ=ON (such as
# the test command's build/check, where the fuzz targets are built beside the tests) is used as it is configured.
# CTEST_PARALLEL_LEVEL limits how many targets run at once (default: every core).
set -euo pipefail
cd "$(dirname "$0")/.."

seconds=${1:-60}
[ $# -gt 0 ] && shift
build=${QH_FUZZ_BUILD:-build/fuzz}

export CCACHE_BASEDIR="$PWD" CCACHE_NOHASHDIR=1
if ! grep -qx 'QH_FUZZ:BOOL=ON' "$build/CMakeCache.txt" 2>/dev/null; then
  cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
    -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++ \
    -DQH_FUZZ=ON -DQH_BUILD_TESTS=OFF -DQH_BUILD_BENCH=OFF -DQH_SKIP_FOLDERS="app" >/dev/null
fi
cmake --build "$build" --target fuzz_all

if [ $# -gt 0 ]; then
  targets=("$@")
else
  mapfile -t targets < <(sed -n 's/^fuzz_//p' "$build/fuzz_targets.txt")
fi

export QT_QPA_PLATFORM=offscreen
export LSAN_OPTIONS="suppressions=$PWD/fuzz/lsan.supp:print_suppressions=0"
mkdir -p "$build/logs"
run_one() {
  local name=$1 seconds=$2 build=$3
  local found="$build/found/$name" crashes="$build/crashes/$name"
  mkdir -p "$found" "$crashes" "fuzz/corpus/$name"
  local dict=()
  [ -f "fuzz/dict/$name.dict" ] && dict=("-dict=fuzz/dict/$name.dict")
  if "$build/fuzz/bin/fuzz_$name" "$found" "fuzz/corpus/$name" "${dict[@]}" \
      -max_total_time="$seconds" -timeout=10 -rss_limit_mb=2048 -malloc_limit_mb=1024 \
      -artifact_prefix="$crashes/" -print_final_stats=1 >"$build/logs/$name.log" 2>&1; then
    echo "fuzz_$name: clean, $(grep -m1 -o 'stat::number_of_executed_units: *[0-9]*' "$build/logs/$name.log" |
      grep -o '[0-9]*$') runs in ${seconds}s"
  else
    echo "fuzz_$name: FAILED, see $build/logs/$name.log and $crashes/"
    tail -n 40 "$build/logs/$name.log" | sed "s/^/  [$name] /"
    return 1
  fi
}
export -f run_one

jobs=${CTEST_PARALLEL_LEVEL:-$(nproc)}
printf '%s\n' "${targets[@]}" | xargs -P "$jobs" -I{} bash -c 'run_one "$@"' _ {} "$seconds" "$build"
