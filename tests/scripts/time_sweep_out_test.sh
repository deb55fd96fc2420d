#!/usr/bin/env bash
# The time sweep's --out folder: the sweep writes its logs into a new or empty folder, or into one an earlier sweep
# wrote; a folder holding anything else (the user's files, a checkout) is refused and keeps every file. Run against a
# stand-in build (one test program that passes) and a stand-in faketime, so that it needs neither.
set -uo pipefail
sweep="$1"
work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT

# The stand-in build: one test program with one suite that passes.
mkdir -p "$work/build/tests/peers" "$work/bin"
cat >"$work/build/tests/peers/peers_tests" <<'PROGRAM'
#!/usr/bin/env bash
if [ "${1:-}" = --gtest_list_tests ]; then printf 'Suite.\n  Case\n'; exit 0; fi
echo "ran $*"
PROGRAM
cat >"$work/bin/faketime" <<'PROGRAM'
#!/usr/bin/env bash
export FAKED="$2"
shift 2
exec "$@"
PROGRAM
chmod +x "$work/build/tests/peers/peers_tests" "$work/bin/faketime"

failures=0
fail() { echo "FAIL: $*"; failures=$((failures + 1)); }
sweep_into() {
  PATH="$work/bin:$PATH" bash "$sweep" --programs '^peers/' --at "${2:-W}=2026-12-16 10:30" --out "$1" "$work/build" \
    >"$work/last.out" 2>&1
}

# name | what stands in the folder (d) before | whether the sweep runs | the user's file that must stay as it was
cases=(
  "a folder with a file of the user's|mkdir -p \$d && echo mine >\$d/notes.txt|no|\$d/notes.txt"
  "a checkout: the user's files in sub-folders|mkdir -p \$d/src && echo code >\$d/src/main.cpp|no|\$d/src/main.cpp"
  "logs of the user's own, not a sweep's|mkdir -p \$d/W && echo mine >\$d/W/app.log|no|\$d/W/app.log"
  "a file where the folder should be|echo mine >\$d|no|\$d"
  "a new folder||yes|"
  "an empty folder|mkdir -p \$d|yes|"
)
for c in "${cases[@]}"; do
  IFS='|' read -r name setup runs kept <<<"$c"
  d="$work/out.$RANDOM$RANDOM"
  eval "$setup"
  eval "kept=$kept"
  before=""
  [ -z "$kept" ] || before="$(cat "$kept")"
  if sweep_into "$d"; then ran=yes; else ran=no; fi
  [ "$ran" = "$runs" ] || fail "$name: ran $ran, expected $runs: $(cat "$work/last.out")"
  if [ -n "$kept" ] && [ "$(cat "$kept" 2>/dev/null)" != "$before" ]; then fail "$name: $kept is gone"; fi
  if [ "$runs" = yes ] && [ "$(cat "$d/W/peers_tests.Suite.log.result" 2>/dev/null)" != ok ]; then
    fail "$name: no log of the suite"
  fi
done

# A sweep's own folder is written again: its logs are replaced. Anything put in it since is kept, and refused.
d="$work/again"
sweep_into "$d" || fail "first sweep: $(cat "$work/last.out")"
echo stale >"$d/W/peers_tests.Suite.log"
sweep_into "$d" || fail "second sweep into its own folder: $(cat "$work/last.out")"
[ "$(cat "$d/W/peers_tests.Suite.log")" != stale ] || fail "the earlier log was not replaced"
echo mine >"$d/notes.txt"
sweep_into "$d" && fail "a sweep's folder with the user's file in it was taken"
[ "$(cat "$d/notes.txt" 2>/dev/null)" = mine ] || fail "the user's file in a sweep's folder is gone"

# The sweep's own folder with a log of the user's in a moment's folder: the sweep's logs are its own by their names,
# and any other is the user's, kept (the folder is refused).
d="$work/theirs"
sweep_into "$d" || fail "first sweep: $(cat "$work/last.out")"
echo mine >"$d/W/app.log"
echo mine >"$d/W/peers_tests.Other.log"
sweep_into "$d" && fail "a sweep's folder with the user's log in it was taken"
[ "$(cat "$d/W/app.log" 2>/dev/null)" = mine ] || fail "the user's log in a sweep's folder is gone"
[ "$(cat "$d/W/peers_tests.Other.log" 2>/dev/null)" = mine ] || fail "the user's log named as a sweep's is gone"

# Empty folders of the user's in a sweep's folder stay: one made beside the logs, and one of a moment's name that an
# earlier sweep wrote its logs into. The moments' folders the sweep made itself go once their logs are gone.
d="$work/folders"
sweep_into "$d" V || fail "first sweep: $(cat "$work/last.out")"
mkdir -p "$d/W" "$d/mine"
sweep_into "$d" || fail "a sweep into an empty folder of the user's: $(cat "$work/last.out")"
sweep_into "$d" V || fail "a sweep beside the user's empty folders: $(cat "$work/last.out")"
[ -d "$d/mine" ] || fail "the user's empty folder beside the logs is gone"
[ -d "$d/W" ] || fail "the user's empty folder the logs were written into is gone"
[ ! -e "$d/W/peers_tests.Suite.log" ] || fail "the earlier sweep's log in the user's folder was not removed"
[ "$(cat "$d/V/peers_tests.Suite.log.result" 2>/dev/null)" = ok ] || fail "no log of the sweep beside the user's folders"
d="$work/moved"
sweep_into "$d" || fail "first sweep: $(cat "$work/last.out")"
sweep_into "$d" V || fail "a sweep at another moment: $(cat "$work/last.out")"
[ ! -e "$d/W" ] || fail "the folder of an earlier sweep's moment stays once empty"
# The build's own folder of logs, where the user keeps empty folders of every moment's name ("now" among them): the
# sweep makes none of its folders there, and the next sweep, at another moment, still takes none of them for its own.
mkdir -p "$work/build4/tests/peers" "$work/build4/time-sweep/now" "$work/build4/time-sweep/W"
cp "$work/build/tests/peers/peers_tests" "$work/build4/tests/peers/"
for label in W V; do
  PATH="$work/bin:$PATH" bash "$sweep" --programs '^peers/' --at "$label=2026-12-16 10:30" "$work/build4" \
    >"$work/last.out" 2>&1 || fail "a sweep at $label into the build's folder: $(cat "$work/last.out")"
done
[ -d "$work/build4/time-sweep/W" ] || fail "the user's empty folder of a moment's name in the build's folder is gone"
[ "$(cat "$work/build4/time-sweep/V/peers_tests.Suite.log.result" 2>/dev/null)" = ok ] ||
  fail "no log of the sweep beside the user's folders in the build's folder"

# A moment's label is a plain name, never a path: "..", "." or one with a "/" is refused before anything is written.
for label in .. . a/b "" .hidden; do
  d="$work/labels.$RANDOM$RANDOM"
  mkdir -p "$d/in"
  echo mine >"$d/peers_tests.Suite.log"
  if PATH="$work/bin:$PATH" bash "$sweep" --programs '^peers/' --at "$label=2026-12-16 10:30" --out "$d/in" \
    "$work/build" >"$work/last.out" 2>&1; then
    fail "the label '$label' was taken"
  fi
  grep -q "not a plain name" "$work/last.out" || fail "the label '$label' was not refused as such: $(cat "$work/last.out")"
  [ "$(cat "$d/peers_tests.Suite.log" 2>/dev/null)" = mine ] || fail "the label '$label' wrote outside the folder"
  [ -z "$(ls -A "$d/in")" ] || fail "the label '$label' wrote into the folder"
done

# A relative --out names a folder where the sweep was started, not one in the checkout.
mkdir -p "$work/here"
(cd "$work/here" && sweep_into logs) || fail "a relative --out: $(cat "$work/last.out")"
[ "$(cat "$work/here/logs/W/peers_tests.Suite.log.result" 2>/dev/null)" = ok ] ||
  fail "a relative --out did not land where the sweep was started"

# What the table says of a suite: one that fails on another day than the real one depends on the moment, and the
# sweep fails; one that fails at the real moment too is listed apart; one that fails beside the others but passes
# alone reads "load".
mkdir -p "$work/build2/tests/peers"
cat >"$work/build2/tests/peers/peers_tests" <<'PROGRAM'
#!/usr/bin/env bash
if [ "${1:-}" = --gtest_list_tests ]; then printf 'Steady.\n  Case\nDated.\n  Case\nFaked.\n  Case\nBusy.\n  Case\n'; exit 0; fi
case "$1" in
  --gtest_filter=Dated.*) [[ "$FAKED" != *2031-* ]] ;;
  --gtest_filter=Faked.*) exit 1 ;;
  --gtest_filter=Busy.*) tries="$BUSY_TRIES/${FAKED//[^0-9]/}"; [ -f "$tries" ] || { : >"$tries"; exit 1; } ;;
esac
PROGRAM
chmod +x "$work/build2/tests/peers/peers_tests"
mkdir -p "$work/tries"
BUSY_TRIES="$work/tries" PATH="$work/bin:$PATH" bash "$sweep" --at "Y=2031-06-04 10:30" --out "$work/table" \
  "$work/build2" >"$work/last.out" 2>&1 && fail "a suite failing in 2031 alone did not fail the sweep"
row() { grep "^$1 " "$work/last.out" | tr -s ' ' | sed 's/ $//'; }
[ "$(row Steady)" = "Steady ok ok" ] || fail "Steady: $(row Steady)"
[ "$(row Dated)" = "Dated ok FAIL" ] || fail "Dated: $(row Dated)"
[ "$(row Faked)" = "Faked FAIL FAIL" ] || fail "Faked: $(row Faked)"
[ "$(row Busy)" = "Busy load load" ] || fail "Busy: $(row Busy)"
grep -q "^Depending on the moment: Dated$" "$work/last.out" || fail "Dated not named: $(cat "$work/last.out")"
grep -q "^Failing at the real moment too.*: Faked$" "$work/last.out" || fail "Faked not named apart"
PATH="$work/bin:$PATH" bash "$sweep" --at "now=2031-06-04 10:30" --out "$work/now" "$work/build2" \
  >"$work/last.out" 2>&1 && fail "a moment labelled now was taken"
grep -q "given twice" "$work/last.out" || fail "a moment labelled now was not refused as such: $(cat "$work/last.out")"

# A sweep cut short while it runs a failed suite again (a Ctrl-C in the slow part) leaves in its folder only what it
# names as its own: the next sweep into that folder takes it.
mkdir -p "$work/build3/tests/peers" "$work/again3"
cat >"$work/build3/tests/peers/peers_tests" <<'PROGRAM'
#!/usr/bin/env bash
if [ "${1:-}" = --gtest_list_tests ]; then printf 'Suite.\n  Case\n'; exit 0; fi
[ -n "${AGAIN:-}" ] || exit 0
tried="$AGAIN/${FAKED//[^0-9]/}"
[ -f "$tried" ] || { : >"$tried"; exit 1; }
: >"$AGAIN/running"
# Until the test is done with it: the sweep's time-out runs it in a process group of its own.
for _ in $(seq 1 600); do [ -f "$AGAIN/stop" ] && exit 1; sleep 0.1; done
PROGRAM
chmod +x "$work/build3/tests/peers/peers_tests"
AGAIN="$work/again3" PATH="$work/bin:$PATH" setsid bash "$sweep" --at "W=2026-12-16 10:30" --out "$work/cut" \
  "$work/build3" >"$work/last.out" 2>&1 &
cut=$!
for _ in $(seq 1 600); do [ -f "$work/again3/running" ] && break; sleep 0.1; done
[ -f "$work/again3/running" ] || fail "the failed suite was not run again: $(cat "$work/last.out")"
kill -TERM -- -"$cut" 2>/dev/null
wait "$cut" 2>/dev/null
: >"$work/again3/stop"
PATH="$work/bin:$PATH" bash "$sweep" --at "W=2026-12-16 10:30" --out "$work/cut" "$work/build3" >"$work/last.out" 2>&1 ||
  fail "the folder of a sweep cut short was refused: $(cat "$work/last.out")"

[ $failures -eq 0 ] && echo "all passed"
exit $((failures > 0))
