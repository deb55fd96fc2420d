#!/usr/bin/env bash
# Sets up the machine, builds everything with clang (Debug, AddressSanitizer and UndefinedBehaviorSanitizer, the
# libraries also instrumented for the fuzzer) and runs every test with CTest; builds and runs the session core's
# tests under ThreadSanitizer; then runs each fuzz target of the first build from its seeds for a short while.
#
# CMAKE_BUILD_PARALLEL_LEVEL limits the compile jobs, CTEST_PARALLEL_LEVEL the tests and fuzz targets run at once
# (both default to every core).
set -euo pipefail
cd "$(dirname "$0")"

./scripts/setup.sh --test

export CCACHE_BASEDIR="$PWD" CCACHE_NOHASHDIR=1
runs=${CTEST_PARALLEL_LEVEL:-$(nproc)}

# One build for the tests and the fuzz targets: a second, separately instrumented copy of every library would
# cost as much again to compile.
build=build/check
cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Debug -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++ \
  -DQH_FUZZ=ON -DQH_WERROR=ON
cmake --build "$build"

export QT_QPA_PLATFORM=offscreen
(cd "$build" && ctest --output-on-failure -j "$runs")

# The session core once more under ThreadSanitizer, in a folder of its own: the runtime, containers, concurrency,
# log and cryptography, the engine, the services and the bridge with its hand-off of engine-thread events to the
# main thread. The client half's libraries are built only because the bridge stands on them; their tests, the
# views and the application are left out. clang, as above: with its precompiled headers this build takes half the
# time GCC's does.
tsan=build/tsan
# A folder an earlier run configured with GCC starts afresh: on its own, CMake would drop the options below along
# with the old cache.
fresh=()
if [ -f "$tsan/CMakeCache.txt" ] &&
  ! grep -q '^CMAKE_CXX_COMPILER:[A-Z]*=\(.*/\)\?clang++$' "$tsan/CMakeCache.txt"; then
  fresh=(--fresh)
fi
cmake "${fresh[@]}" -S . -B "$tsan" -G Ninja -DCMAKE_BUILD_TYPE=Debug -DCMAKE_C_COMPILER=clang \
  -DCMAKE_CXX_COMPILER=clang++ -DQH_TSAN=ON -DQH_WERROR=ON -DQH_BUILD_BENCH=OFF -DQH_SKIP_FOLDERS="ui;peers;app" \
  -DQH_SKIP_TEST_FOLDERS="platform;client;util"
cmake --build "$tsan"
(cd "$tsan" && TSAN_OPTIONS=second_deadlock_stack=1 ctest --output-on-failure -j "$runs")

# The fuzz targets, each run for a short while from its seeds: a crash, leak, time-out or running out of memory
# in any of them fails the run.
QH_FUZZ_BUILD="$build" fuzz/run.sh "${QH_FUZZ_SECONDS:-10}"
