#!/usr/bin/env bash
# Sets up the machine, builds the client and the loopback servers, starts the loopback market (quotes on
# 127.0.0.1:7709 as the shipped broker configuration names them, the session core's Inet protocol on 7711 as the
# home archive's engine configuration does) and the trade server (7708), and runs the client against them.
#
#   ./run.sh                     opens the login window; 行情登录 logs in to the quote site and opens the main window
#   ./run.sh --tour              runs the tour offscreen: every screen, one picture per step, into build/run/tour
#   ./run.sh --screenshot FILE   logs in by itself offscreen and saves a picture of the main window to FILE
#
# Without a display the client cannot open a window: it then runs the tour.
set -euo pipefail
cd "$(dirname "$0")"

./scripts/setup.sh

tour=0
args=()
for arg in "$@"; do
  if [ "$arg" = --tour ]; then tour=1; else args+=("$arg"); fi
done
if [ -z "${DISPLAY:-}" ] && [ -z "${WAYLAND_DISPLAY:-}" ]; then
  export QT_QPA_PLATFORM="${QT_QPA_PLATFORM:-offscreen}"
fi
if [ "${QT_QPA_PLATFORM:-}" = offscreen ] && [ ${#args[@]} -eq 0 ] && [ $tour -eq 0 ]; then
  echo "No display: the tour runs offscreen instead of the window."
  tour=1
fi

# Only what runs is built: the client or the tour, and the two servers. clang with its precompiled headers and
# without debug information compiles them in about a third of the CPU time of an optimised GCC build with it.
export CCACHE_BASEDIR="$PWD" CCACHE_NOHASHDIR=1
build=build/run
# A folder an earlier run configured with another compiler starts afresh: on its own, CMake would drop the options
# below along with the old cache.
fresh=()
if [ -f "$build/CMakeCache.txt" ] && ! grep -q '^CMAKE_CXX_COMPILER:[A-Z]*=\(.*/\)\?clang++$' "$build/CMakeCache.txt"; then
  fresh=(--fresh)
fi
cmake "${fresh[@]}" -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++ \
  -DQH_BUILD_TESTS=OFF -DQH_BUILD_BENCH=OFF
program=qinghe
if [ $tour -eq 1 ]; then program=qinghe-tour; fi
cmake --build "$build" --target "$program" qh_market_server qh_trade_server

# The market writes the root key its Inet clients check into the client's home in the user's cache folder.
client_home="${XDG_CACHE_HOME:-$HOME/.cache}/qinghe/home"
"$build/peers/qh_market_server" 7709 7711 "$client_home/Certificate" "$build/market-files" &
market_server=$!
"$build/peers/qh_trade_server" 127.0.0.1 7708 &
trade_server=$!
trap 'kill "$market_server" "$trade_server" 2>/dev/null || true' EXIT
sleep 0.5

if [ $tour -eq 1 ]; then
  QT_QPA_PLATFORM=offscreen "$build/app/tour/qinghe-tour" "$build/tour" && status=0 || status=$?
  echo "Pictures of the tour: $build/tour"
  exit $status
fi
"$build/app/qinghe" "${args[@]}"
