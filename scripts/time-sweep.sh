#!/usr/bin/env bash
# Runs every test program of a build at moments other than now, hours of the loopback sites' day and days other
# than theirs, with the machine's clock faked (libfaketime), and prints which suite passed at which moment. A suite
# whose result changes with the moment depends on the hour or the day it runs on. Run by hand; it multiplies the run
# time of the tests.
#
#   scripts/time-sweep.sh [-j JOBS] [--tz ZONE] [--programs REGEX] [--suites REGEX]
#                         [--at "LABEL=yyyy-mm-dd HH:MM"]... [--out DIR] [BUILD]
#
#   BUILD      the test build folder, built beforehand (default build/check)
#   -j JOBS    test processes at once (default 2: the application's tests are heavy)
#   --tz ZONE  the machine's time zone the tests run in (default: the machine's own); the moments are Beijing time
#              whatever it is
#   --programs only the test programs whose path under BUILD/tests matches the extended regular expression
#   --suites   only the suites whose name matches the extended regular expression
#   --at       a moment of Beijing time to run at, named LABEL in the table; given once or more, in place of the
#              moments this script lists
#   --out      where the logs go (default BUILD/time-sweep), so that two sweeps can run side by side: a new or
#              empty folder, or one an earlier sweep wrote (its logs are replaced); a folder that holds anything
#              else is refused and left as it is
#
# The real moment, faked all the same, is the first column ("now"); a suite that fails at a moment is run there again
# alone ("load" when it passes then). Each run's output goes to DIR/<moment>/<program>.<suite>.log; the table ends
# the output, and the script ends non-zero when a suite fails at a moment where it passed at the real one (one that
# fails at the real moment too is listed apart). Installs faketime with apt-get when it is missing.
set -uo pipefail
# A relative --out names a folder where the sweep was started, not in the checkout.
started_in="$PWD"
cd "$(dirname "$0")/.."

jobs=2
zone=""
only=""
programsOnly=""
build=build/check
out=""
moments=(
  "08:55=2026-12-16 08:55"    # before the 09:15 call auction, Wednesday
  "09:20=2026-12-16 09:20"    # in the call auction
  "11:31=2026-12-16 11:31"    # the lunch break
  "13:00=2026-12-16 13:00"    # the afternoon's open
  "14:59=2026-12-16 14:59"    # the last minute
  "15:01=2026-12-16 15:01"    # just closed
  "20:00=2026-12-16 20:00"    # evening
  "Thu=2026-12-17 10:30"      # the next day, mid-morning
  "Sat=2026-12-19 10:30"      # a Saturday
  "Jan4=2027-01-04 09:35"     # the first trading day of a year
  "00:00=2026-12-17 00:00"    # midnight
)
while [ $# -gt 0 ]; do
  case "$1" in
    -j) jobs="$2"; shift 2 ;;
    --tz) zone="$2"; shift 2 ;;
    --programs) programsOnly="$2"; shift 2 ;;
    --suites) only="$2"; shift 2 ;;
    --out) out="$2"; shift 2 ;;
    --at) [ -n "${given:-}" ] || moments=(); given=1; moments+=("$2"); shift 2 ;;
    -h|--help) sed -n '2,25p' "$0" | sed 's/^# \{0,1\}//'; exit 0 ;;
    *) build="$1"; shift ;;
  esac
done

# The real moment comes first, faked all the same: a suite that fails there too fails under libfaketime whatever the
# moment, and what it does at the other moments says nothing of the hour.
moments=("now=$(TZ=Asia/Shanghai date '+%Y-%m-%d %H:%M:%S')" "${moments[@]}")

# A moment's label names its folder of logs: a plain name, never a path (nor "." or "..", which would put the logs
# beside or above the sweep's folder, over what stands there).
labels=()
for m in "${moments[@]}"; do
  label="${m%%=*}"
  if [[ ! "$label" =~ ^[A-Za-z0-9_:+-][A-Za-z0-9_:.+-]*$ ]]; then
    echo "$0: the moment's label \"$label\" is not a plain name (letters, digits, _ : + - and dots, not first)" >&2
    exit 1
  fi
  for l in "${labels[@]}"; do
    [ "$l" != "$label" ] || { echo "$0: the moment's label \"$label\" is given twice (\"now\" is the sweep's own)" >&2; exit 1; }
  done
  labels+=("$label")
done

if ! command -v faketime >/dev/null; then
  sudo=()
  [ "$(id -u)" -eq 0 ] || sudo=(sudo)
  "${sudo[@]}" apt-get install -y faketime || { echo "$0: faketime is needed (apt-get install faketime)" >&2; exit 1; }
fi

# Every test program of the build but those that open web pages (app_web_tests, ui_shell_web_tests, and the tour,
# app_tour_tests): the web engine sets environment variables on one thread while libfaketime reads the environment
# in every timed wait of another, and the program crashes in getenv.
if [ ! -d "$build/tests" ]; then
  echo "$0: $build holds no tests: build it first (cmake --build $build)" >&2
  exit 1
fi
programs=()
while IFS= read -r p; do
  case "$(basename "$p")" in app_web_tests|ui_shell_web_tests|app_tour_tests) continue ;; esac
  programs+=("${p#"$build/tests/"}")
done < <(find "$build/tests" -type f -name '*_tests' -perm -u+x | sort)

export QT_QPA_PLATFORM=offscreen
# libfaketime comes first in the programs' libraries: the sanitizers must be told that this is wanted. And
# AddressSanitizer's allocator must not read the clock for its releases to the system: that first read enters
# libfaketime before it is set up, which allocates, and the allocator waits on itself for ever.
export ASAN_OPTIONS="${ASAN_OPTIONS:+$ASAN_OPTIONS:}verify_asan_link_order=0:allocator_release_to_os_interval_ms=-1"
# Only the wall clock moves: the monotonic clock (time-outs, waits, timers) stays real. The faked moment is read
# once: read again (every 10 s by default) it is read from the environment while other threads of the program may
# be changing it (the web engine does), which can crash.
export FAKETIME_DONT_FAKE_MONOTONIC=1 FAKETIME_CACHE_DURATION=1000000
[ -n "$zone" ] && export TZ="$zone"
# libfaketime ends a timed wait on the monotonic clock at once, and leaves the deadline of a wait on the wall clock
# given with its clock (pthread_cond_clockwait) faked: every bounded wait of a program (a thread joined for a while)
# would give up early, or wait for weeks. A small library of the sweep's own, built here and loaded ahead of
# libfaketime (which faketime puts after what LD_PRELOAD holds), makes them wait as long as they ask.
waitsDir="$(mktemp -d)" || exit 1
trap 'rm -rf -- "$waitsDir"' EXIT
waits="$waitsDir/time-sweep-waits.so"
if ! "${CC:-cc}" -shared -fPIC -O2 -o "$waits" scripts/time-sweep-waits.c -ldl; then
  echo "$0: cannot build scripts/time-sweep-waits.c (a C compiler is needed: set CC)" >&2
  exit 1
fi
export waits

# Every suite as "program suite".
suites=()
for p in "${programs[@]}"; do
  [ -z "$programsOnly" ] || [[ "$p" =~ $programsOnly ]] || continue
  exe="$build/tests/$p"
  while read -r s; do
    if [ -z "$only" ] || [[ "$s" =~ $only ]]; then suites+=("$exe $s"); fi
  done < <("$exe" --gtest_list_tests 2>/dev/null | sed -n 's/^\([A-Za-z0-9_/]*\)\..*/\1/p' | sort -u)
done
[ ${#suites[@]} -gt 0 ] || { echo "$0: no suite to run" >&2; exit 1; }

# The logs go into a folder of the sweep's own, marked as such: an earlier sweep's logs are replaced, but a folder
# that holds anything the sweep did not write (the user's files, a checkout) is refused, never emptied. The mark
# lists the logs by name ("<moment>/<file>") and the moments' folders the sweep made ("<moment>/"), so that only
# those are taken for the sweep's: an empty folder of the user's stays.
mine=0
[ -n "$out" ] || mine=1
if [ -n "$out" ]; then
  out="$(cd "$started_in" && realpath -m "$out")"
else
  out="$(realpath -m "$build/time-sweep")"
fi
marker="$out/.time-sweep"
# The logs this sweep writes, by name.
written=()
for l in "${labels[@]}"; do
  for s in "${suites[@]}"; do
    n="${s#* }"
    written+=("$l/$(basename "${s%% *}").${n//\//_}.log" "$l/$(basename "${s%% *}").${n//\//_}.log.result")
  done
done
# The sweep's own logs: those the mark lists, and those this sweep writes.
declare -A ours=()
for w in "${written[@]}"; do ours["$w"]=1; done
# The folders earlier sweeps made, by name. The mark's first line says it lists them, also when it lists none (every
# moment's folder was there before the sweep).
foldersListed="# the moments' folders this sweep made end in /"
declare -A ourFolders=()
if [ -f "$marker" ] && [ ! -L "$marker" ]; then
  # A line that is no "<moment>/<file>.log" or "<moment>/" of a plain name lists nothing: what the mark says never
  # reaches out of the folder.
  folderLines=0
  logFolders=()
  while IFS= read -r w; do
    if [[ "$w" =~ ^[A-Za-z0-9_:+-][A-Za-z0-9_:.+-]*/[A-Za-z0-9_][A-Za-z0-9_.+-]*\.log(\.result)?$ ]]; then
      ours["$w"]=1
      logFolders+=("${w%%/*}")
    elif [[ "$w" =~ ^[A-Za-z0-9_:+-][A-Za-z0-9_:.+-]*/$ ]]; then
      ourFolders["${w%/}"]=1
      folderLines=1
    elif [ "$w" = "$foldersListed" ]; then
      folderLines=1
    fi
  done <"$marker"
  # A mark from before the folders were listed: the folders of its logs are the ones that sweep made.
  if [ $folderLines -eq 0 ]; then
    for f in "${logFolders[@]}"; do ourFolders["$f"]=1; done
  fi
fi
# The first entry of the folder a sweep did not write: anything but the marker and, in folders of their own, the
# sweep's logs.
foreign() {
  local entry log
  shopt -s nullglob dotglob
  for entry in "$out"/*; do
    if [ "$entry" = "$marker" ] && [ -f "$entry" ] && [ ! -L "$entry" ]; then continue; fi
    if [ -d "$entry" ] && [ ! -L "$entry" ]; then
      for log in "$entry"/*; do
        if [ -n "${ours["${log#"$out"/}"]:-}" ] && [ -f "$log" ] && [ ! -L "$log" ]; then continue; fi
        echo "$log"; return
      done
      continue
    fi
    echo "$entry"; return
  done
}
if [ -e "$out" ] || [ -L "$out" ]; then
  if [ ! -d "$out" ] || [ -L "$out" ]; then
    echo "$0: --out $out is not a folder" >&2
    exit 1
  fi
  stray="$(foreign)"
  # Without the mark, only the build's own folder may hold logs (an earlier sweep's, from before the mark).
  if [ -n "$stray" ] || { [ ! -f "$marker" ] && [ $mine -eq 0 ] && [ -n "$(ls -A "$out")" ]; }; then
    echo "$0: --out $out holds what the sweep did not write (${stray:-no mark of an earlier sweep}): give a new" \
      "or empty folder" >&2
    exit 1
  fi
  # Only the logs named above, and of the folders only those a sweep made, once empty: nothing else is there.
  for w in "${!ours[@]}"; do rm -f -- "$out/$w"; done
  for f in "${!ourFolders[@]}"; do
    if [ -d "$out/$f" ] && [ ! -L "$out/$f" ]; then rmdir -- "$out/$f" 2>/dev/null; fi
  done
fi
# The folders this sweep makes, and those of an earlier sweep still there, are marked as the sweep's before they
# are made: a sweep cut short leaves none unmarked. A folder of the user's of a moment's name takes the logs, and
# stays the user's.
made=()
for f in "${!ourFolders[@]}"; do
  if [ -d "$out/$f" ] && [ ! -L "$out/$f" ]; then made+=("$f/"); fi
done
for l in "${labels[@]}"; do
  if [ ! -e "$out/$l" ] && [ ! -L "$out/$l" ]; then made+=("$l/"); fi
done
mkdir -p "$out" && printf '%s\n' "$foldersListed" "${written[@]}" "${made[@]}" >"$marker" ||
  { echo "$0: cannot write into $out" >&2; exit 1; }
for l in "${labels[@]}"; do
  mkdir -p "$out/$l"
done

# One suite at one moment: the Beijing time given as the same moment of the zone the tests run in, which is how
# libfaketime reads it.
run_one() {
  local label="$1" beijing="$2" exe="$3" suite="$4" local_time log
  local_time=$(date -d "TZ=\"Asia/Shanghai\" $beijing" "+%Y-%m-%d %H:%M:%S")
  log="$out/$label/$(basename "$exe").${suite//\//_}.log"
  # From the program's own folder, as CTest runs it: what a test writes beside it stays in the build.
  if (cd "$(dirname "$exe")" && export LD_PRELOAD="$waits${LD_PRELOAD:+:$LD_PRELOAD}" &&
        timeout -k 10 1800 faketime -f "@$local_time" "./$(basename "$exe")" "--gtest_filter=$suite.*") >"$log" 2>&1
  then
    echo ok >"$log.result"
  else
    echo FAIL >"$log.result"
  fi
}
export -f run_one
export out

for m in "${moments[@]}"; do
  for s in "${suites[@]}"; do
    printf '%s\0%s\0%s\0%s\0' "${m%%=*}" "${m#*=}" "${s%% *}" "${s#* }"
  done
done | xargs -0 -n 4 -P "$jobs" bash -c 'run_one "$@"' _

# A suite that failed at a moment is run there again alone, once the others are done: under a full machine the
# slowest suites can miss their waits at any moment. One that passes then reads "load".
for m in "${moments[@]}"; do
  for s in "${suites[@]}"; do
    n="${s#* }"
    result="$out/${m%%=*}/$(basename "${s%% *}").${n//\//_}.log.result"
    # Over the first run's log and result: a file of another name would be none of the sweep's, and a sweep cut short
    # here would leave its own folder refused.
    if [ "$(cat "$result" 2>/dev/null)" = FAIL ]; then
      run_one "${m%%=*}" "${m#*=}" "${s%% *}" "$n"
      if [ "$(cat "$result")" = ok ]; then echo load >"$result"; fi
    fi
  done
done

# The table: a suite per line, a moment per column. A suite depends on the moment when it fails at one where it
# passed at the real moment; one that fails at the real moment too is listed apart.
failed=0
width=12
for s in "${suites[@]}"; do
  n="${s#* }"
  [ ${#n} -gt $width ] && width=${#n}
done
printf "%-${width}s" "suite"
for l in "${labels[@]}"; do printf " %-5s" "$l"; done
printf "\n"
dependent=()
faked=()
for s in "${suites[@]}"; do
  n="${s#* }"
  printf "%-${width}s" "$n"
  real=""
  for l in "${labels[@]}"; do
    r=$(cat "$out/$l/$(basename "${s%% *}").${n//\//_}.log.result" 2>/dev/null || echo "-")
    [ -n "$real" ] || real="$r"
    if [ "$r" != ok ] && [ "$r" != load ]; then
      if [ "$real" = ok ] || [ "$real" = load ]; then
        [[ " ${dependent[*]} " == *" $n "* ]] || dependent+=("$n")
      elif [ "$l" = now ]; then
        faked+=("$n")
      fi
    fi
    printf " %-5s" "$r"
  done
  printf "\n"
done
echo "Moments (Beijing time): ${moments[*]}; machine zone: ${TZ:-$(cat /etc/timezone 2>/dev/null || echo local)}"
echo "Logs: $out/<moment>/<program>.<suite>.log (load: failed beside the others, passed alone)"
if [ ${#faked[@]} -gt 0 ]; then
  echo "Failing at the real moment too, under libfaketime (not read as depending on the moment): ${faked[*]}"
fi
if [ ${#dependent[@]} -gt 0 ]; then
  echo "Depending on the moment: ${dependent[*]}"
  failed=1
fi
exit $failed
