#!/usr/bin/env bash
# scripts/demo --layout-only: the demo's ports set before its first run, by
# flags or by the environment, land in the folder's ini files (the console
# pointed at the server's port); a port that is none is refused.
set -euo pipefail
demo="$1"
dir="$(mktemp -d)"
trap 'rm -rf "$dir"' EXIT
fail() { echo "$1"; exit 1; }
# The value of key in [section] of an ini file.
value() {
  awk -v want="$(echo "$2" | tr '[:upper:]' '[:lower:]')" -v key="$(echo "$3" | tr '[:upper:]' '[:lower:]')" -F= '
    /^[ \t]*\[/ { s = tolower($0); gsub(/^[ \t]*\[[ \t]*|[ \t]*\][ \t]*$/, "", s); next }
    s == want && tolower($1) == key { sub(/^[^=]*=/, ""); print; exit }' "$1"
}

"$demo" --layout-only --folder "$dir/a" --port 9061 --web-port 9071 --metrics-port 9108 >/dev/null
[[ "$(value "$dir/a/KorvexSvr.ini" "Korvex Server" Port)" == 9061 ]] || fail "server port not set"
[[ "$(value "$dir/a/KorvexSvr.ini" Metrics Listen)" == 127.0.0.1:9108 ]] || fail "metrics listener not set"
[[ "$(value "$dir/a/korvex-web.ini" "Korvex Web" Port)" == 9071 ]] || fail "console port not set"
[[ "$(value "$dir/a/korvex-web.ini" "Korvex Web" ServerPort)" == 9061 ]] || fail "console not pointed at the server"
[[ -f "$dir/a/QueryCondition.xml" ]] || fail "the folder is not laid out"
[[ ! -e "$dir/a/statistics.db" ]] || fail "--layout-only made the databases"

# The environment, and a second run keeping what the first wrote.
KORVEX_DEMO_PORT=9062 "$demo" --layout-only --folder "$dir/a" >/dev/null
[[ "$(value "$dir/a/KorvexSvr.ini" "Korvex Server" Port)" == 9062 ]] || fail "KORVEX_DEMO_PORT not used"
[[ "$(value "$dir/a/korvex-web.ini" "Korvex Web" Port)" == 9071 ]] || fail "the console's port was lost"
[[ "$(grep -c '^Port=' "$dir/a/KorvexSvr.ini")" == 1 ]] || fail "Port= written twice"

for bad in 0 70000 80x70; do
  if "$demo" --layout-only --folder "$dir/b" --port "$bad" 2>/dev/null; then fail "port $bad accepted"; fi
done
if "$demo" --bogus 2>/dev/null; then fail "an unknown argument was accepted"; fi
exit 0
