#!/usr/bin/env bash
# The speed table: type 14 against the two echo servers, and the heavy
# queries against the sqlite3 shell, for two builds of the server in the same
# runs (each bench interleaves its rounds over the shell and both servers).
#
#   bench/speed_table.sh BEFORE_BUILD AFTER_BUILD [DATA_DIR] [OUT_DIR]
#
# BEFORE_BUILD and AFTER_BUILD are Release build folders (with KorvexSvr);
# the benches and korvex-demodata come from AFTER_BUILD. DATA_DIR (default
# /tmp/korvex-speed-data) keeps the generated data sets between runs (about
# 6 GB, a few minutes to make the first time). OUT_DIR (default a temporary
# folder) gets each bench's whole output; the table is printed at the end.
# Run it on a machine as quiet as can be: each bench prints the load average.
set -euo pipefail

if [ $# -lt 2 ]; then
  sed -n '2,12p' "$0" | sed 's/^# \{0,1\}//'
  exit 2
fi
before_build=$(cd "$1" && pwd)
after_build=$(cd "$2" && pwd)
data=${3:-/tmp/korvex-speed-data}
out=${4:-$(mktemp -d /tmp/korvex-speed-table.XXXXXX)}
mkdir -p "$data" "$out/before" "$out/after"
cp "$before_build/KorvexSvr" "$out/before/KorvexSvr"
cp "$after_build/KorvexSvr" "$out/after/KorvexSvr"
before=$out/before/KorvexSvr
after=$out/after/KorvexSvr
bench=$after_build/bench

echo "outputs in $out; load average $(cut -d' ' -f1-3 /proc/loadavg)"
"$bench/roundtrip_bench" --rounds 7 "$before" "$after" | tee "$out/roundtrip.txt"
"$bench/query_bench" --bin "$after_build" --data "$data/query" --runs 3 --server "$before" --server "$after" |
  tee "$out/query.txt"
"$bench/payments_bench" --bin "$after_build" --data "$data/payments" --rounds 5 --server "$before" --server "$after" |
  tee "$out/payments.txt"
"$bench/match_bench" --bin "$after_build" --data "$data/match" --rounds 5 --server "$before" --server "$after" |
  tee "$out/match.txt"
"$bench/lobby_bench" --bin "$after_build" --data "$data/lobby" --server "$before" --server "$after" |
  tee "$out/lobby.txt"

# The ratio a bench printed for a server (before/after) in the section whose
# heading holds the given text: "Nx the shell".
ratio() {  # file heading side
  awk -v heading="$2" -v side="$3/KorvexSvr" '
    index($0, heading) { inside = 1; next }
    inside && /^$/ { inside = 0 }
    inside && index($0, side) { for (i = 1; i <= NF; ++i) if ($(i + 1) == "the" && $i ~ /x,?$/) { sub(/x,?$/, "", $i); print $i; exit } }
  ' "$1"
}
nightly_mib() {  # side
  awk -v side="$1/KorvexSvr" 'index($0, "nightly cumulative") { inside = 1; next }
    inside && index($0, side) { for (i = 1; i <= NF; ++i) if ($i == "RSS") { print $(i + 1); exit } }' "$out/query.txt"
}
# roundtrip: "(Ax echo, Bx raw)" after "serial" (which = 1) or after "pipelined" (which = 2).
roundtrip() {  # side which
  awk -v side="$1/KorvexSvr" -v which="$2" 'index($0, side) && /serial p50/ {
      n = 0
      for (i = 1; i <= NF; ++i) if ($i ~ /^\(/ && $(i + 1) == "echo,") { ++n; if (n == which) { e = $i; r = $(i + 2); gsub(/[(x]/, "", e); gsub(/x/, "", r); print e " / " r; exit } }
    }' "$out/roundtrip.txt"
}
allocations() {  # side
  awk -v side="$1/KorvexSvr" 'index($0, side) && /allocations per serial request/ {
      for (i = 2; i <= NF; ++i) if ($i == "heap") { print $(i - 1); exit } }' "$out/roundtrip.txt"
}

echo
echo "| figure | anchor | before | after |"
echo "|---|---|---|---|"
echo "| type 14 serial round trip p50 | echo / raw echo | $(roundtrip before 1) × | $(roundtrip after 1) × |"
echo "| type 14 pipelined, 32 connections × 8 in flight | echo / raw echo | $(roundtrip before 2) × | $(roundtrip after 2) × |"
echo "| heap allocations per type 14 request | | $(allocations before) | $(allocations after) |"
echo "| type 2, 1 M rows, the server's own statement | sqlite3 shell | $(ratio "$out/query.txt" "pay behaviour" before) × | $(ratio "$out/query.txt" "pay behaviour" after) × |"
echo "| nightly count, 10 M pay rows | sqlite3 shell | $(ratio "$out/query.txt" "nightly cumulative" before) ×, $(nightly_mib before) MiB | $(ratio "$out/query.txt" "nightly cumulative" after) ×, $(nightly_mib after) MiB |"
echo "| type 26, zero-price rows of 10 days | sqlite3 shell | $(ratio "$out/payments.txt" "zero-price purchases" before) × | $(ratio "$out/payments.txt" "zero-price purchases" after) × |"
echo "| type 22, a month | sqlite3 shell | $(ratio "$out/match.txt" "per-user totals" before) × | $(ratio "$out/match.txt" "per-user totals" after) × |"
echo "| type 28, 31 days | sqlite3 shell | $(ratio "$out/lobby.txt" "new accounts per day" before) × | $(ratio "$out/lobby.txt" "new accounts per day" after) × |"
