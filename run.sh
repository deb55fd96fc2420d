#!/usr/bin/env bash
# Sets up the machine, builds the client and the loopback servers, starts the loopback quote server on the
# address the shipped broker configuration names (127.0.0.1:7709) and runs the client against it.
set -euo pipefail
cd "$(dirname "$0")"

./scripts/setup.sh

export CCACHE_BASEDIR="$PWD" CCACHE_NOHASHDIR=1
build=build/run
cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DQH_BUILD_TESTS=OFF -DQH_BUILD_BENCH=OFF
cmake --build "$build" --target qinghe qh_quote_server qh_trade_server

# Without a display the client's window system runs offscreen.
if [ -z "${DISPLAY:-}" ] && [ -z "${WAYLAND_DISPLAY:-}" ]; then
  export QT_QPA_PLATFORM="${QT_QPA_PLATFORM:-offscreen}"
fi

"$build/peers/qh_quote_server" 127.0.0.1 7709 &
quote_server=$!
"$build/peers/qh_trade_server" 127.0.0.1 7708 &
trade_server=$!
trap 'kill "$quote_server" "$trade_server" 2>/dev/null || true' EXIT
sleep 0.5

"$build/app/qinghe" "$@"
