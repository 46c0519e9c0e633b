#!/bin/sh
# SPDX-License-Identifier: BSD-2-Clause
# The recount shares no code with the walk: its files (DIR, by default
# src/count/recount) include only the standard library,
# the counts by level, the counter's config and each other. Anything else
# (the kernels, their sieves, subtrees, count_levels, common/fourth_power)
# is named and fails the check, as does a directory with no includes at all.
#   recount_includes_test.sh DIR
set -eu
dir=${1:?usage: recount_includes_test.sh DIR}
found=$(cat "$dir"/*.hpp "$dir"/*.cpp 2>/dev/null | grep -c '^[[:space:]]*#[[:space:]]*include' || true)
if [ "$found" -eq 0 ]; then
  echo "no #include line in $dir: nothing checked" >&2
  exit 1
fi
bad=$(grep -Hn '^[[:space:]]*#[[:space:]]*include' "$dir"/*.hpp "$dir"/*.cpp |
  grep -vE '#[[:space:]]*include[[:space:]]*(<[a-z_0-9]+>|"count/level_counts\.hpp"|"count/config\.hpp"|"count/recount/[a-z_0-9]+\.hpp")[[:space:]]*(//.*)?$' || true)
if [ -n "$bad" ]; then
  echo "the recount includes what it must not share:" >&2
  echo "$bad" >&2
  exit 1
fi
echo "$found #include lines, each of the standard library, level_counts, config or the recount"
