#!/usr/bin/env bash
# Writes app/qinghe-order.txt: the client's functions that run from launch through a quote login, which optimised
# builds linked with lld place side by side. Each page of code the client touches is mapped with its neighbours, so
# with the functions a session runs spread over the whole executable nearly all of it stays in memory; gathered, a
# quote login maps about half as much of it.
#
#   scripts/order-client-code.sh BUILD      BUILD: a Release build folder holding app/qinghe and peers/qh_market_server
#
# Needs valgrind (callgrind lists every function that ran) and the ports of the shipped configuration, 7709 and 7711,
# free. Run it again after large changes to the client; a stale list costs memory, never correctness.
set -euo pipefail

build=$(cd "${1:?usage: $0 BUILD}" && pwd)
source_root=$(cd "$(dirname "$0")/.." && pwd)
client="$build/app/qinghe"
market="$build/peers/qh_market_server"
[ -x "$client" ] && [ -x "$market" ] || { echo "$0: build app/qinghe and peers/qh_market_server in $build first" >&2; exit 1; }
command -v valgrind >/dev/null || { echo "$0: valgrind is needed (apt install valgrind)" >&2; exit 1; }

home=$(mktemp -d)
market_pid=
cleanup() {
  if [ -n "$market_pid" ]; then
    kill "$market_pid" 2>/dev/null || true
    wait "$market_pid" 2>/dev/null || true
  fi
  rm -rf "$home"
}
trap cleanup EXIT

export QT_QPA_PLATFORM=offscreen HOME="$home/" XDG_CACHE_HOME="$home/cache" XDG_DATA_HOME="$home/data" \
  XDG_CONFIG_HOME="$home/config"
"$market" --codes 5323 7709 7711 "$home/cache/qinghe/home/Certificate" "$home/market-files" > "$home/market.log" 2>&1 &
market_pid=$!
for _ in $(seq 50); do grep -q "market listening" "$home/market.log" && break; sleep 0.1; done
grep -q "market listening" "$home/market.log" || { echo "$0: the market cannot listen on 7709 and 7711" >&2; exit 1; }

# The first start unpacks the home archive; the second is the one recorded.
"$client" --screenshot "$home/first.png" > /dev/null 2>&1
valgrind --tool=callgrind --demangle=no --compress-strings=no --compress-pos=no --callgrind-out-file="$home/calls" \
  "$client" --screenshot "$home/main.png" > "$home/client.log" 2>&1
grep -q "picture saved" "$home/client.log" || { echo "$0: the quote login did not complete" >&2; exit 1; }

out="$source_root/app/qinghe-order.txt"
{
  echo "# The client's functions that run from launch through a quote login, gathered by the linker (optimised"
  echo "# builds with lld). Written by scripts/order-client-code.sh; names missing from a build are skipped."
  # Functions the client's own object defines, as callers (fn=) and callees (cfn=, in the object of the last cob=
  # or else the caller's); unnamed ones and the map insertions' tagged constructors left out. Sorted: where they
  # stand within the gathered part matters little, and a list written anew then differs only by what changed.
  awk '
    /^ob=/  { in_client = ($0 ~ /\/qinghe$/); next }
    /^cob=/ { callee_client = ($0 ~ /\/qinghe$/); next }
    /^fn=/  { name = substr($0, 4); if (in_client) print name; callee_client = in_client; next }
    /^cfn=/ { name = substr($0, 5); if (callee_client) print name; callee_client = in_client; next }
  ' "$home/calls" | grep -v -e '^0x' -e 'St21p[i]ecewise' | LC_ALL=C sort -u
} > "$out.tmp"
mv "$out.tmp" "$out"
echo "$(grep -vc '^#' "$out") functions written to $out"
