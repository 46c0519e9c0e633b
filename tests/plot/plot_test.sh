#!/bin/sh
# SPDX-License-Identifier: BSD-2-Clause
# bench/plot_growth.sh draws a PNG from the counter's --format table, read
# from a file or standard input, by default into $TMPDIR, and refuses what
# is not a table. Skipped
# (status 77) where gnuplot is not installed.
set -eu
count=$1
script=$2
command -v gnuplot >/dev/null || { echo "gnuplot not installed: skipped"; exit 77; }
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cd "$work"
"$count" --levels 20 --threads 2 --format table > table.tsv
sh "$script" table.tsv from-file.png
# Without a PNG named, the picture goes to $TMPDIR, never into the
# directory it is run from (a checkout with its tracked doc/growth.png).
mkdir tree tmp
(cd tree && TMPDIR="$work/tmp" sh "$script" < ../table.tsv) >/dev/null
[ ! -e tree/growth.png ] || { echo "growth.png written into the current directory"; exit 1; }
mv tmp/growth.png growth.png
for png in from-file.png growth.png; do
  [ "$(head -c 8 "$png" | od -An -tx1 | tr -d ' \n')" = 89504e470d0a1a0a ] || { echo "$png is not a PNG"; exit 1; }
done
"$count" --levels 20 > report.txt
if sh "$script" report.txt report.png 2>/dev/null; then echo "a report was drawn as a table"; exit 1; fi
[ ! -e report.png ] || { echo "report.png made from a report"; exit 1; }
echo "both PNGs made; a report refused"
