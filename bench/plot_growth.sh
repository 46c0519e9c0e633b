#!/bin/sh
# SPDX-License-Identifier: BSD-2-Clause
# The growth of the counts, drawn from prefix4free-count --format table.
#
#   bench/plot_growth.sh [TABLE [PNG]]
#
# Reads the table (a file, or standard input when TABLE is "-" or not given)
# and draws into PNG two panels against the level k:
# the growth ratio count(k)/count(k-1) (each level's count over the one
# before, so plotted at k = 2, 3, ...), with 2 (every value's two children
# surviving) as a guide, and the running sum. Needs gnuplot (Debian:
# gnuplot-nox). PNG is by default growth.png in $TMPDIR (or /tmp), outside
# the checkout, so that a trial run never overwrites the tracked
# doc/growth.png; its path is printed. For example:
#
#   build/prefix4free-count --levels 46 --format table > /tmp/table.tsv
#   bench/plot_growth.sh /tmp/table.tsv
set -eu

table=${1:--}
png=${2:-${TMPDIR:-/tmp}/growth.png}
command -v gnuplot >/dev/null || { echo "plot_growth.sh: gnuplot not found (Debian: apt-get install gnuplot-nox)" >&2; exit 1; }
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

# level, count, sum and the ratio to the level before (empty on the first),
# checking the header so that a report or b-file is not drawn as a table
# (tables of earlier versions have no exact_sum column: drawn all the same).
if [ "$table" = - ]; then cat; else cat -- "$table"; fi | awk -F '\t' '
  NR == 1 { if ($0 != "level\tcount\tsum\texact_sum" && $0 != "level\tcount\tsum") { print "plot_growth.sh: not a --format table: " $0 > "/dev/stderr"; exit 1 }; columns = NF; next }
  NF != columns { print "plot_growth.sh: line " NR " is not level, count, sum" (columns > 3 ? ", exact sum" : "") > "/dev/stderr"; exit 1 }
  { printf "%s\t%s\t%s\t%s\n", $1, $2, $3, (NR > 2 && prev > 0) ? $2 / prev : "-"; prev = $2 }
' > "$work/data"
rows=$(wc -l < "$work/data")
[ "$rows" -ge 2 ] || { echo "plot_growth.sh: the table needs at least two levels" >&2; exit 1; }
last=$(tail -n 1 "$work/data" | cut -f 1)
last_ratio=$(tail -n 1 "$work/data" | awk -F '\t' '{ printf "%.6f", $4 }')
last_sum=$(tail -n 1 "$work/data" | cut -f 3 | cut -c 1-10)

gnuplot <<EOF
set terminal pngcairo size 900,700 font "sans,11"
set output "$png"
set datafile separator "\t"
set datafile missing "-"
set multiplot layout 2,1 title "prefix4free-count: levels 1 to $last"
set grid
set key bottom right
set xrange [0.5:$last + 0.5]
set offsets 0, 0, graph 0.05, graph 0.05
set xtics 4
set mxtics 4
set ylabel "count(k) / count(k-1)"
plot "$work/data" using 1:4 with linespoints pointtype 7 pointsize 0.6 title "growth ratio (level $last: $last_ratio)", \
     2 with lines dashtype 2 linecolor "gray40" title "2: no value removed"
set xlabel "level k"
set ylabel "running sum"
set yrange [0:*]
set offsets 0, 0, graph 0.05, 0
set key bottom right
plot "$work/data" using 1:3 with linespoints pointtype 7 pointsize 0.6 linecolor 2 \
     title "sum of count(j) / 2^j for j <= k (level $last: $last_sum)"
unset multiplot
EOF
echo "$png: levels 1 to $last"
