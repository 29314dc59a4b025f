#!/usr/bin/env bash
# scripts/check-layers on small trees of its own: an upward include and a
# folder outside the table fail it, includes downward and within the folder pass.
set -euo pipefail
check="$1"
tree="$(mktemp -d)"
trap 'rm -rf "$tree"' EXIT
mkdir -p "$tree/framework" "$tree/db" "$tree/tests"
echo '#include "framework/zelk_string.h"' > "$tree/db/ok.h"
echo '#include "db/ok.h"' > "$tree/db/also_ok.cpp"
echo '#include "service/settings.h"' > "$tree/tests/any.cpp"  # tests may use every layer
"$check" "$tree" || { echo "a tree that keeps the direction was refused"; exit 1; }

echo '#include "dispatch/route.h"' > "$tree/db/upward.h"
if out="$("$check" "$tree")"; then echo "an upward include passed"; exit 1; fi
grep -q 'db/upward.h: includes dispatch/route.h' <<<"$out" || { echo "unexpected report: $out"; exit 1; }
rm "$tree/db/upward.h"

mkdir -p "$tree/gadgets"
echo '' > "$tree/gadgets/g.cpp"
if out="$("$check" "$tree")"; then echo "a folder outside the table passed"; exit 1; fi
grep -q '^gadgets: ' <<<"$out" || { echo "unexpected report: $out"; exit 1; }
