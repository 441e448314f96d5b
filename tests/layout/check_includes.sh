#!/bin/bash
# Fails on an include that climbs: a file of one room (a folder of SRC)
# including a header of a room that the room's line in the rooms list does
# not name. The list is the text block between "<!-- rooms -->" and
# "<!-- /rooms -->" in LIST (the README's layout section): one line per room,
# top to bottom, "room: the rooms below it that it may include". An entry
# may name one header (room/Header.h) instead of a whole room.
# Also fails on a core file (one of a room's, outside its ui/ folder)
# including a window header (room/ui/...), its own room's included: the core
# is linked without widgets.
# Usage: check_includes.sh SRC LIST
set -eu
src=${1:?source folder}
list=$(realpath "${2:?rooms list}")
[ -r "$list" ] || { echo "$list: cannot read the rooms list" >&2; exit 1; }
cd "$src"
{
  # The list first, then every quoted include with its file and line.
  awk '/<!-- rooms -->/ { on = 1; next } /<!-- \/rooms -->/ { on = 0 } on' "$list" | sed 's/^/L /'
  echo "E"
  grep -rnE --include='*.h' --include='*.cpp' '^[[:space:]]*#[[:space:]]*include[[:space:]]*"[^"]+"' . |
    sed 's|^\./||; s/^/I /'
  echo "F"
  find . -mindepth 1 -maxdepth 1 -type d -printf 'D %P\n'
} | awk -v list="$list" '
  function fail(msg) { print msg > "/dev/stderr"; bad++ }
  $1 == "L" {
    line = substr($0, 3)
    if (line !~ /:/) next                              # fences, blank lines
    room = line; sub(/[ \t]*:.*/, "", room); sub(/^[ \t]*/, "", room)
    if (room in order) fail(list ": room \"" room "\" listed twice")
    order[room] = ++rooms
    rest = line; sub(/^[^:]*:/, "", rest)
    n = split(rest, entries, /[ \t]+/)
    for (i = 1; i <= n; i++) if (entries[i] != "") allowed[room, entries[i]] = 1
    next
  }
  $1 == "E" {
    # The list goes down: a room names only rooms listed after it.
    for (key in allowed) {
      split(key, p, SUBSEP); target = p[2]; sub(/\/.*/, "", target)
      if (!(target in order)) fail(list ": \"" p[1] "\" names \"" p[2] "\", which is not a room of the list")
      else if (order[target] <= order[p[1]] && p[2] !~ /\//)
        fail(list ": \"" p[1] "\" names \"" target "\", which is not below it")
    }
    next
  }
  $1 == "I" {
    rec = substr($0, 3)
    file = rec; sub(/:.*/, "", file)
    num = rec; sub(/^[^:]*:/, "", num); sub(/:.*/, "", num)
    header = rec; sub(/^[^"]*"/, "", header); sub(/".*/, "", header)
    if (header !~ /\//) next                           # beside the file itself
    from = file; if (from ~ /\//) sub(/\/.*/, "", from); else from = "main"
    to = header; sub(/\/.*/, "", to)
    core = from != "main" && from != "widgets" && file !~ /^[^\/]+\/ui\//
    if (core && header ~ /^[^\/]+\/ui\//)
      fail("src/" file ":" num ": the core of " from " includes \"" header "\", a window header")
    if (from == to || ((from, to) in allowed) || ((from, header) in allowed)) next
    above = (to in order) && (from in order) && order[to] < order[from]
    fail("src/" file ":" num ": " from " includes \"" header "\": " to \
         (above ? " is above it" : " is not listed below it"))
    next
  }
  $1 == "D" {
    if (!($2 in order)) fail("src/" $2 ": a room missing from the list in " list)
    next
  }
  END {
    if (rooms == 0) { print list ": no rooms list found" > "/dev/stderr"; exit 1 }
    if (bad) { print bad " wrong-way include(s) or list fault(s)" > "/dev/stderr"; exit 1 }
    print rooms " rooms, every include goes down"
  }'
