#!/usr/bin/env bash
# Sets up the machine, builds the client and runs it.
set -euo pipefail
cd "$(dirname "$0")"

./scripts/setup.sh

export CCACHE_BASEDIR="$PWD" CCACHE_NOHASHDIR=1
build=build/run
cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DQH_BUILD_TESTS=OFF -DQH_BUILD_BENCH=OFF
cmake --build "$build" --target qinghe

exec "$build/app/qinghe" "$@"
