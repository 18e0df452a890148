#!/usr/bin/env bash
# Data-format throughput: `Json parse:` / `Json generate:` on a ~20 MB JSON
# document and `Csv parse:` / a CsvReader walk on a ~50 MB CSV file, in MB/s,
# next to /usr/bin/python3's json and csv modules on the same files.
set -eu
here="$(cd "$(dirname "$0")" && pwd)"
exe="$here/../../build/morlix-st"
tmp="$(mktemp -d)"
trap 'rm -rf "$tmp"' EXIT
python3 "$here/make_inputs.py" "$tmp"
mbs() { awk -v b="$1" -v t="$2" 'BEGIN { printf "%.1f (%d ms)", b / 1048576 / (t / 1000), t }'; }
jsize=$(stat -c %s "$tmp/doc.json"); csize=$(stat -c %s "$tmp/data.csv")
mapfile -t m < <("$exe" run "$here/json.st" < "$tmp/doc.json")
mapfile -t p < <(python3 "$here/python_twin.py" json "$tmp/doc.json")
printf "%-20s %18s %18s\n" "" morlix-st python3
printf "%-20s %18s %18s\n" "json parse MB/s" "$(mbs "$jsize" "${m[0]}")" "$(mbs "$jsize" "${p[0]}")"
printf "%-20s %18s %18s\n" "json generate MB/s" "$(mbs "${m[2]}" "${m[1]}")" "$(mbs "${m[2]}" "${p[1]}")"
mapfile -t m < <("$exe" run "$here/csv.st" < "$tmp/data.csv")
mapfile -t p < <(python3 "$here/python_twin.py" csv "$tmp/data.csv")
printf "%-20s %18s %18s\n" "csv parse MB/s" "$(mbs "$csize" "${m[0]}")" "$(mbs "$csize" "${p[0]}")"
printf "%-20s %18s %18s\n" "csv reader MB/s" "$(mbs "$csize" "${m[1]}")" "-"
