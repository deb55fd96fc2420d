#!/usr/bin/env bash
# Sets up the machine, builds everything (Debug, with AddressSanitizer and UndefinedBehaviorSanitizer) and runs
# every test with CTest.
set -euo pipefail
cd "$(dirname "$0")"

./scripts/setup.sh

export CCACHE_BASEDIR="$PWD" CCACHE_NOHASHDIR=1
build=build/debug
cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Debug -DQH_SANITIZE=ON -DQH_WERROR=ON
cmake --build "$build"

export QT_QPA_PLATFORM=offscreen
cd "$build"
ctest --output-on-failure -j "$(nproc)"
