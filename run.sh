#!/usr/bin/env bash
# Sets up the machine, builds the client and the loopback servers, starts the loopback market (quotes on
# 127.0.0.1:7709 as the shipped broker configuration names them, the session core's Inet protocol on 7711 as the
# home archive's engine configuration does) and the trade server (7708), and runs the client against them.
#
#   ./run.sh                     opens the login window; 行情登录 logs in to the quote site and opens the main window
#   ./run.sh --screenshot FILE   logs in by itself offscreen and saves a picture of the main window to FILE
#
# Without a display the client cannot open a window: it then takes the picture, to build/run/screenshot.png.
set -euo pipefail
cd "$(dirname "$0")"

./scripts/setup.sh

export CCACHE_BASEDIR="$PWD" CCACHE_NOHASHDIR=1
build=build/run
cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DQH_BUILD_TESTS=OFF -DQH_BUILD_BENCH=OFF
cmake --build "$build" --target qinghe qh_market_server qh_trade_server

args=("$@")
if [ -z "${DISPLAY:-}" ] && [ -z "${WAYLAND_DISPLAY:-}" ]; then
  export QT_QPA_PLATFORM="${QT_QPA_PLATFORM:-offscreen}"
fi
if [ "${QT_QPA_PLATFORM:-}" = offscreen ] && [ ${#args[@]} -eq 0 ]; then
  echo "No display: the client logs in offscreen and saves a picture of its main window instead."
  args=(--screenshot "$build/screenshot.png")
fi

# The market writes the root key its Inet clients check into the client's home in the user's cache folder.
client_home="${XDG_CACHE_HOME:-$HOME/.cache}/qinghe/home"
"$build/peers/qh_market_server" 7709 7711 "$client_home/Certificate" "$build/market-files" &
market_server=$!
"$build/peers/qh_trade_server" 127.0.0.1 7708 &
trade_server=$!
trap 'kill "$market_server" "$trade_server" 2>/dev/null || true' EXIT
sleep 0.5

"$build/app/qinghe" "${args[@]}"
