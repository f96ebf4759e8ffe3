#!/usr/bin/env bash
# Makes the desktop matrix's results (lines of "desktop, feature, outcome, note", tab-separated,
# as the desktop tests write them) into a Markdown table, desktop by feature, followed by the
# notes the tests gave where a desktop did not do what was asked. docs/desktop.md holds its output.
#
#   tests/desktops/table.sh RESULTS...                 prints the table
#   tests/desktops/table.sh --update DOC RESULTS...    puts it in DOC, between the lines
#                                                      "<!-- desktop matrix -->" and
#                                                      "<!-- end of the desktop matrix -->"
#   tests/desktops/table.sh --keep DOC ...             starts from the table DOC holds: what the
#                                                      results measured replaces it cell by cell,
#                                                      the rest (desktops or tests not run again)
#                                                      stays
set -euo pipefail
doc=""
kept=""
while [ $# -gt 0 ]; do
  case "$1" in
  --update) doc=${2:?the document to update}; shift 2 ;;
  --keep) kept=${2:?the document whose table is kept}; shift 2 ;;
  *) break ;;
  esac
done
[ $# -gt 0 ] || { echo "usage: table.sh [--update DOC] [--keep DOC] RESULTS..." >&2; exit 2; }

# The results a document's table shows, as lines of results (cells that say "not run" left out).
results_of() {
awk '
/^<!-- desktop matrix -->$/ { inside = 1; next }
/^<!-- end of the desktop matrix -->$/ { inside = 0 }
!inside { next }
/^\| feature \|/ {
  count = split($0, header, " \\| ")
  for (c = 2; c <= count; c++) { desktop[c] = header[c]; sub(/ \|$/, "", desktop[c]) }
  next
}
/^\| --- / { next }
/^\| / {
  count = split($0, cells, " \\| ")
  feature = substr(cells[1], 3); features[++featureCount] = feature
  for (c = 2; c <= count; c++) {
    value = cells[c]; sub(/ \|$/, "", value)
    if (value != "not run") { cell[desktop[c], feature] = value; order[++cellCount] = desktop[c] SUBSEP feature }
  }
  next
}
/^- / {
  line = substr($0, 3); comma = index(line, ", ")
  if (comma == 0) next
  name = substr(line, 1, comma - 1); rest = substr(line, comma + 2); best = ""
  for (f = 1; f <= featureCount; f++) {
    prefix = features[f] ": "
    if (substr(rest, 1, length(prefix)) == prefix && length(features[f]) > length(best)) best = features[f]
  }
  if (best != "") note[name, best] = substr(rest, length(best) + 3)
}
END {
  for (i = 1; i <= cellCount; i++) {
    split(order[i], key, SUBSEP)
    printf "%s\t%s\t%s\t%s\n", key[1], key[2], cell[key[1], key[2]], note[key[1], key[2]]
  }
}' "$1"
}

table() {
awk -F '\t' '
BEGIN {
  # The rows in this order; features not named here follow in the order first seen.
  split("window opens at size and position|title|full screen|level: desktop|level: floating|" \
        "level: screen saver|level: shielding|click-through|cursor hide|shadow|opacity|" \
        "background transparency|notification: focus|activation from outside|notification: move|" \
        "notification: resize|notification: minimise|keys burst|preferences saved|quit|" \
        "two outputs: opens on the main one|two outputs: screen change notified|" \
        "two outputs: full screen on the window'"'"'s output", order, "|")
  for (i = 1; i in order; i++) { rows[++rowCount] = order[i]; known[order[i]] = 1 }
}
NF >= 3 {
  if (!($1 in seenDesktop)) { seenDesktop[$1] = 1; columns[++columnCount] = $1 }
  if (!($2 in known)) { known[$2] = 1; rows[++rowCount] = $2 }
  cell[$1, $2] = $3
  note[$1, $2] = $4
}
END {
  header = "| feature |"; rule = "| --- |"
  for (c = 1; c <= columnCount; c++) { header = header " " columns[c] " |"; rule = rule " --- |" }
  print header; print rule
  for (r = 1; r <= rowCount; r++) {
    line = "| " rows[r] " |"; any = 0
    for (c = 1; c <= columnCount; c++) {
      value = ((columns[c], rows[r]) in cell) ? cell[columns[c], rows[r]] : "not run"
      if (value != "not run") any = 1
      line = line " " value " |"
    }
    if (any) print line
  }
  first = 1
  for (r = 1; r <= rowCount; r++) {
    for (c = 1; c <= columnCount; c++) {
      key = columns[c] SUBSEP rows[r]
      if ((key in cell) && cell[key] != "works" && note[key] != "") {
        if (first) { print ""; first = 0 }
        print "- " columns[c] ", " rows[r] ": " note[key]
      }
    }
  }
}' "$@"
}

if [ -n "$kept" ]; then
  previous=$(mktemp)
  trap 'rm -f "$previous"' EXIT
  results_of "$kept" >"$previous"
  set -- "$previous" "$@"
fi
if [ -z "$doc" ]; then
  table "$@"
  exit 0
fi
grep -q '^<!-- desktop matrix -->$' "$doc" && grep -q '^<!-- end of the desktop matrix -->$' "$doc" ||
  { echo "table.sh: $doc has no desktop matrix markers" >&2; exit 1; }
generated=$(mktemp)
table "$@" >"$generated"
awk -v generated="$generated" '
  /^<!-- desktop matrix -->$/ { print; while ((getline line < generated) > 0) print line; skip = 1; next }
  /^<!-- end of the desktop matrix -->$/ { skip = 0 }
  !skip' "$doc" >"$doc.new"
mv "$doc.new" "$doc"
rm -f "$generated"
