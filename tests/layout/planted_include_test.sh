#!/bin/bash
# The include check on copies of src/ with one planted fault each: every
# plant is caught and named; the untouched copy passes.
# Usage: planted_include_test.sh SOURCE_ROOT
set -u
root=${1:?source root}
check="$root/tests/layout/check_includes.sh"
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
failures=0

# plant: a shell command run in the copy's src/; expect: what the check says.
run_case() {
  local name=$1 plant=$2 expect=$3
  rm -rf "$tmp/src" "$tmp/README.md"
  cp -r "$root/src" "$tmp/src"
  cp "$root/README.md" "$tmp/README.md"
  (cd "$tmp/src" && eval "$plant")
  local out code
  out=$("$check" "$tmp/src" "$tmp/README.md" 2>&1)
  code=$?
  if [ -z "$expect" ]; then
    [ $code -eq 0 ] && return
    echo "FAIL $name: the check refused an untouched copy:"; echo "$out"
  elif [ $code -eq 0 ]; then
    echo "FAIL $name: the check passed"
  elif ! grep -qF -- "$expect" <<<"$out"; then
    echo "FAIL $name: expected \"$expect\" in:"; echo "$out"
  else
    return
  fi
  failures=$((failures + 1))
}

run_case untouched ':' ''
run_case "a core room includes a window" \
  'printf "#include \"text/Gbk.h\"\n#include \"collect/RuleSets.h\"\n" > text/Planted.cpp' \
  'src/text/Planted.cpp:2: text includes "collect/RuleSets.h": collect is above it'
run_case "a window includes the window above it" \
  'echo "#include \"document/ui/DocumentWindow.h\"" >> collect/ui/HistoryWindow.cpp' \
  'collect includes "document/ui/DocumentWindow.h": document is above it'
run_case "a header entry opens one header, not its room" \
  'echo "#include \"document/ui/DocumentWindow.h\"" > spin/Planted.cpp' \
  'src/spin/Planted.cpp:1: spin includes "document/ui/DocumentWindow.h"'
run_case "a core file includes its own room's window" \
  'sed -i "1i #include \"collect/ui/RuleTestPanel.h\"" collect/RuleTest.cpp' \
  'src/collect/RuleTest.cpp:1: the core of collect includes "collect/ui/RuleTestPanel.h", a window header'
run_case "a core header includes a window of a room below" \
  'echo "#include \"database/ui/CategoryEditor.h\"" >> collect/RulePlan.h' \
  'the core of collect includes "database/ui/CategoryEditor.h", a window header'
run_case "a room beside, not below" \
  'echo "#include \"texttools/TextTools.h\"" > net/Planted.h' \
  'src/net/Planted.h:1: net includes "texttools/TextTools.h": texttools is above it'
run_case "a room the list lacks" \
  'mkdir newroom && echo "#include \"text/Gbk.h\"" > newroom/A.cpp' \
  'src/newroom: a room missing from the list'
run_case "the list naming a room above" \
  'sed -i "s/^text: *$/text: net/" ../README.md' \
  '"text" names "net", which is not below it'

[ $failures -eq 0 ] && echo "every planted fault caught"
exit $((failures > 0))
