#!/usr/bin/env bash
# Runs the built test suite (ctest in a build folder) while a watcher stops and resumes every test process at random
# moments, as a busy machine does: each test program is stopped (SIGSTOP) for a random while, then resumed (SIGCONT),
# again and again, and with it about half of the processes it started (the client it runs, a server), picked anew
# each time; a process its test stopped itself is left alone. A test whose verdict depends on
# how fast the machine is, a wait too short or a fixed sleep taken as a verdict, fails here. Run by hand, not by CI.
#
#   scripts/stop-resume.sh [--pause MIN-MAX] [--every SECONDS] [BUILD] [-- CTEST-ARGS...]
#
#   BUILD      the test build folder, built beforehand (default build/check)
#   --pause    how long a process stays stopped, in seconds, picked at random between MIN and MAX (default 0.1-3)
#   --every    how often, on average, each running test program is stopped, in seconds (default 2)
#   after --    arguments for ctest, e.g. -j 8 -R 'Query|Client' --output-on-failure
#
# Everything stopped is resumed when the run ends, and when the script is interrupted (Ctrl+C, SIGTERM), before it
# ends; ctest is interrupted with it. Ends with ctest's own status.
set -uo pipefail

build=build/check
pauseMin=0.1
pauseMax=3
every=2
ctestArgs=()
while [ $# -gt 0 ]; do
  case "$1" in
    --pause)
      [[ "${2:-}" =~ ^([0-9]+(\.[0-9]+)?)-([0-9]+(\.[0-9]+)?)$ ]] || { echo "--pause takes MIN-MAX seconds" >&2; exit 2; }
      pauseMin=${BASH_REMATCH[1]}; pauseMax=${BASH_REMATCH[3]}; shift 2 ;;
    --every)
      [[ "${2:-}" =~ ^[0-9]+(\.[0-9]+)?$ ]] || { echo "--every takes seconds" >&2; exit 2; }
      every=$2; shift 2 ;;
    --) shift; ctestArgs=("$@"); break ;;
    -h|--help) sed -n '2,15p' "$0" | sed 's/^# \{0,1\}//'; exit 0 ;;
    *) build="$1"; shift ;;
  esac
done
if [ ! -f "$build/CTestTestfile.cmake" ]; then
  echo "no test build in $build (build it first)" >&2
  exit 2
fi
# Milliseconds, so that bash's integer arithmetic picks the moments.
ms() { awk -v s="$1" 'BEGIN { printf "%d", s * 1000 }'; }
pauseMinMs=$(ms "$pauseMin")
pauseMaxMs=$(ms "$pauseMax")
everyMs=$(ms "$every")
[ "$pauseMaxMs" -ge "$pauseMinMs" ] && [ "$everyMs" -gt 0 ] || { echo "bad --pause or --every" >&2; exit 2; }
tickMs=200

# One file per process stopped now, named by its id; removed when it is resumed.
stopped=$(mktemp -d "${TMPDIR:-/tmp}/stop-resume.XXXXXX")
resumers=()
stops=0

# The test programs: ctest's own children.
testPrograms() {
  ps -e -o pid=,ppid= | awk -v root="$ctestPid" '$2 == root { print $1 }'
}
# The processes a test program started, and theirs, that run (or sleep): one a test stopped itself is its own.
runningDescendants() {
  ps -e -o pid=,ppid=,stat= | awk -v root="$1" '
    { parent[$1] = $2; state[$1] = $3; ids[NR] = $1 }
    END {
      for (i = 1; i <= NR; i++) {
        p = parent[ids[i]]
        for (hops = 0; p != "" && p > 1 && hops < 64; hops++) {
          if (p == root) { if (state[ids[i]] !~ /^[TtZ]/) print ids[i]; break }
          p = parent[p]
        }
      }
    }'
}

resumeAll() {
  local pid
  for pid in "${resumers[@]}"; do
    kill "$pid" 2>/dev/null
  done
  for pid in "${resumers[@]}"; do
    wait "$pid" 2>/dev/null
  done
  resumers=()
  for pid in $(ls "$stopped" 2>/dev/null); do
    kill -CONT "$pid" 2>/dev/null
  done
  rm -rf "$stopped"
}

interrupted() {
  trap '' INT TERM
  echo "stop-resume: interrupted; resuming every test process" >&2
  resumeAll
  kill -INT -- "-$ctestPid" 2>/dev/null
  wait "$ctestPid" 2>/dev/null
  exit 130
}

# ctest in a process group of its own, so that a Ctrl+C reaches it only through this script, once every test
# process has been resumed (a stopped process would take it only when resumed).
set -m
(cd "$build" && exec ctest "${ctestArgs[@]}") &
ctestPid=$!
set +m
trap interrupted INT TERM
trap resumeAll EXIT

while kill -0 "$ctestPid" 2>/dev/null; do
  sleep "$(awk -v t="$tickMs" 'BEGIN { printf "%.3f", t / 1000 }')"
  live=()
  for pid in "${resumers[@]}"; do
    kill -0 "$pid" 2>/dev/null && live+=("$pid")
  done
  resumers=("${live[@]}")
  for pid in $(testPrograms); do
    [ -e "$stopped/$pid" ] && continue
    # Stopped in this tick with a chance of tick/every, so that each program is stopped about once per --every.
    [ $((RANDOM * 32768 + RANDOM)) -lt $((1073741824 * tickMs / everyMs)) ] || continue
    pauseMs=$((pauseMinMs + (RANDOM * 32768 + RANDOM) % (pauseMaxMs - pauseMinMs + 1)))
    : >"$stopped/$pid"
    kill -STOP "$pid" 2>/dev/null || { rm -f "$stopped/$pid"; continue; }
    # With the program, about half of what it started, so that those run apart from each other. Only while the
    # program itself is stopped: a process it stops and resumes on its own is never resumed behind its back.
    children=()
    for child in $(runningDescendants "$pid"); do
      [ $((RANDOM % 2)) -eq 0 ] || continue
      : >"$stopped/$child"
      if kill -STOP "$child" 2>/dev/null; then children+=("$child"); else rm -f "$stopped/$child"; fi
    done
    stops=$((stops + 1 + ${#children[@]}))
    (
      resume() {
        for child in "${children[@]}"; do
          kill -CONT "$child" 2>/dev/null
          rm -f "$stopped/$child"
        done
        kill -CONT "$pid" 2>/dev/null
        rm -f "$stopped/$pid"
      }
      sleep "$((pauseMs / 1000)).$(printf '%03d' $((pauseMs % 1000)))" &
      trap 'kill "$!" 2>/dev/null; resume; exit 0' TERM
      wait $!
      resume
    ) &
    resumers+=($!)
  done
done
wait "$ctestPid"
status=$?
trap - INT TERM
resumeAll
trap - EXIT
echo "stop-resume: $stops stops; ctest ended with $status"
exit "$status"
