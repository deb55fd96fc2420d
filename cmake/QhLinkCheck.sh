#!/usr/bin/env bash
# The checks of the libraries' stack that need the built libraries or the sources (run by CTest after the build;
# cmake/QhLayers.cmake writes the table they read).
#
#   QhLinkCheck.sh symbols  <qh_layers.txt> <source root>
#     A static library of ours needs a symbol (undefined in it) that only libraries outside its link closure define.
#     Symbols no library of ours defines (the C and C++ runtimes, Qt, the system and third-party libraries of
#     imported targets, the sanitizers) are not ours to place and pass.
#   QhLinkCheck.sh includes <qh_layers.txt> <source root>
#     A file of a target includes a header of the project whose owning target the target does not link, directly or
#     through its links; or a header no target owns. A header is owned by the target that lists it (an interface's
#     headers), else by the library whose source of the same name sits beside it, else by the libraries of its
#     folder (when a folder holds several libraries, linking one of them is enough).
#
# Each prints what it found and exits 1, or exits 0 quietly.
set -euo pipefail
mode=$1
table=$2
root=$(cd "$3" && pwd)

case $mode in
symbols)
  # "L name" before each library's symbol tables (readelf reads only those, which is much faster than nm).
  awk -F'\t' '$1 == "T" && $3 == "STATIC_LIBRARY" { print $2 "\t" $4 }' "$table" |
    while IFS=$'\t' read -r name file; do
      if [[ ! -f $file ]]; then
        echo "M $name $file"
        continue
      fi
      echo "L $name"
      readelf -sW "$file"
    done |
    awk -v table="$table" '
      BEGIN {
        FS = "\t"
        while ((getline line < table) > 0) {
          split(line, f, "\t")
          if (f[1] != "T")
            continue
          n = split(f[5], deps, " ")
          for (i = 1; i <= n; i++)
            linked[f[2], deps[i]] = 1
        }
        FS = " "
      }
      $1 == "M" { missing = missing "\n  " $2 " has not been built (" $3 ")"; next }
      $1 == "L" && NF == 2 { lib = $2; next }
      # "Num: Value Size Type Bind Vis Ndx Name"; only symbols other objects can see
      NF < 8 || $4 == "FILE" || $4 == "SECTION" || ($5 != "GLOBAL" && $5 != "WEAK" && $5 != "UNIQUE") { next }
      {
        sym = $8
        if ($7 == "UND") {
          # a weak reference needs no definition
          if ($5 != "WEAK" && !((lib, sym) in undef)) { undef[lib, sym] = 1; undefs[++count] = lib SUBSEP sym }
        } else if ((lib, sym) in defined) {
          # known already (inline functions and templates come once per object)
        } else if ($5 == "WEAK") {
          defined[lib, sym] = 1; weak[sym] = weak[sym] " " lib
        } else {
          defined[lib, sym] = 1; strong[sym] = strong[sym] " " lib
        }
      }
      END {
        for (k = 1; k <= count; k++) {
          split(undefs[k], p, SUBSEP); lib = p[1]; sym = p[2]
          if ((lib, sym) in defined || !(sym in strong))
            continue
          ok = 0
          n = split(strong[sym] weak[sym], owners, " ")
          for (i = 1; i <= n && !ok; i++)
            if (owners[i] == lib || (lib, owners[i]) in linked)
              ok = 1
          # A class whose members live here but whose key function (and so its type information) sits in the
          # library above: the undefined-behaviour sanitizer names the type information in its checks of member
          # calls, which is no use of the library above.
          if (!ok && sym ~ /^_ZTI/) {
            prefix = sym ~ /^_ZTIN/ ? "_ZN" substr(sym, 6, length(sym) - 6) : "_ZN" substr(sym, 5)
            for (key in defined) {
              split(key, d, SUBSEP)
              if (d[1] == lib && index(d[2], prefix) == 1) { ok = 1; break }
            }
          }
          if (ok)
            continue
          owner = substr(strong[sym], 2)
          key = lib SUBSEP owner
          if (!(key in needs)) { pairs[++npairs] = key; needs[key] = 0; examples[key] = "" }
          if (needs[key]++ < 4)
            examples[key] = examples[key] "\n      " sym
        }
        report = missing
        for (k = 1; k <= npairs; k++) {
          split(pairs[k], p, SUBSEP)
          report = report "\n  " p[1] " needs " needs[pairs[k]] " symbol(s) defined only in " p[2] \
                   ", which it does not link; for example:" examples[pairs[k]]
        }
        if (report != "") {
          print "A library needs what only libraries outside its link closure define:" report
          exit 1
        }
      }' | c++filt
  ;;
includes)
  # "E path" for every source file of the tree (outside build folders), then each quoted include as
  # "I includer<TAB>included text".
  files=$(mktemp)
  trap 'rm -f "$files"' EXIT
  find "$root" -type d \( -name '.git' -o -name 'build*' \) -prune -o -type f \
    \( -name '*.h' -o -name '*.hpp' -o -name '*.cpp' -o -name '*.c' \) -print > "$files"
  {
    sed 's/^/E /' "$files"
    { tr '\n' '\0' < "$files" | xargs -0 -r grep -HE '^[[:space:]]*#[[:space:]]*include[[:space:]]*"' || true; } |
      sed -E 's/^([^:]*):[[:space:]]*#[[:space:]]*include[[:space:]]*"([^"]*)".*/I \1\t\2/'
  } |
    awk -v table="$table" -v root="$root" '
      function dirname(path) { sub(/\/[^\/]*$/, "", path); return path }
      function stem(path) { sub(/\.[^.\/]*$/, "", path); return path }
      function normal(path,    n, i, parts, out, k) {
        n = split(path, parts, "/"); k = 0
        for (i = 1; i <= n; i++) {
          if (parts[i] == "." || (parts[i] == "" && i > 1)) continue
          if (parts[i] == ".." && k > 1) { k--; continue }
          out[++k] = parts[i]
        }
        path = out[1]
        for (i = 2; i <= k; i++) path = path "/" out[i]
        return path
      }
      function relative(path) { return substr(path, length(root) + 2) }
      BEGIN {
        FS = "\t"
        while ((getline line < table) > 0) {
          split(line, f, "\t")
          if (f[1] == "T") {
            type[f[2]] = f[3]
            n = split(f[5], deps, " ")
            for (i = 1; i <= n; i++) linked[f[2], deps[i]] = 1
          } else if (f[1] == "F") {
            t = f[2]; path = f[3]
            if (!((path, t) in fileof)) { fileof[path, t] = 1; targetsof[path] = targetsof[path] " " t }
            # the headers of a folder belong to its compiled libraries, else to its programs; an interface owns
            # only the headers it lists
            d = dirname(path)
            if (type[t] != "INTERFACE_LIBRARY" && !((d, t) in dirof)) {
              dirof[d, t] = 1
              if (type[t] == "EXECUTABLE" || type[t] == "MODULE_LIBRARY") progsin[d] = progsin[d] " " t
              else libsin[d] = libsin[d] " " t
            }
          }
        }
      }
      /^E / { exists[substr($0, 3)] = 1; next }
      /^I / { includer[++count] = substr($1, 3); included[count] = $2; next }
      # The owners of a header of ours, space-separated ("" for a file no target owns).
      function owners(path,    s, t, n, i, libs, d) {
        if (path in owned) return owned[path]
        s = ""
        n = split(targetsof[path], libs, " ")
        for (i = 1; i <= n; i++) if (type[libs[i]] != "EXECUTABLE") s = s " " libs[i]
        if (s == "") {
          n = split(targetsof[stem(path) ".cpp"] targetsof[stem(path) ".c"], libs, " ")
          for (i = 1; i <= n; i++) if (type[libs[i]] != "EXECUTABLE") s = s " " libs[i]
        }
        if (s == "") s = libsin[dirname(path)]
        if (s == "") s = progsin[dirname(path)]
        owned[path] = s
        return s
      }
      function ours(path) { return path !~ "^" root "/(tests|bench|fuzz)/" }
      END {
        report = ""
        for (k = 1; k <= count; k++) {
          from = includer[k]; text = included[k]
          path = normal(root "/" text)
          if (!(path in exists)) path = normal(dirname(from) "/" text)
          if (!(path in exists) || !ours(path)) continue
          # the targets whose files include it: those that list the includer (each must link the owner of the header),
          # else the owners of a header (one is enough: a folder of several libraries does not say which)
          users = targetsof[from]
          any = 0
          # (the support headers of tests, benchmarks and fuzz targets are checked through the files that use them)
          if (users == "" && ours(from)) { users = owners(from); any = 1 }
          if (users == "") continue
          theirs = owners(path)
          if (theirs == "") {
            key = "none" SUBSEP path
            if (!(key in seen)) {
              seen[key] = 1
              report = report "\n  " relative(path) " (included by " relative(from) ") is owned by no target"
            }
            continue
          }
          nu = split(users, u, " "); no = split(theirs, o, " ")
          failed = ""; passed = 0
          for (i = 1; i <= nu; i++) {
            # a module loaded into a program finds the libraries of that program: it links none of its own
            ok = type[u[i]] == "MODULE_LIBRARY"
            for (j = 1; j <= no && !ok; j++)
              if (o[j] == u[i] || (u[i], o[j]) in linked) ok = 1
            if (ok) passed = 1
            else failed = failed " " u[i]
          }
          if (failed == "" || (any && passed)) continue
          key = failed SUBSEP path
          if (!(key in seen)) {
            seen[key] = 1
            report = report "\n  " substr(failed, 2) " includes " relative(path) " (in " relative(from) "), owned by" \
                     theirs ", which it does not link"
          }
        }
        if (report != "") {
          print "Includes the stack does not allow (a header of a target the includer does not link, or of none):" report
          exit 1
        }
      }'
  ;;
*)
  echo "usage: $0 symbols|includes <qh_layers.txt> <source root>" >&2
  exit 2
  ;;
esac
