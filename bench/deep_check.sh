#!/usr/bin/env bash
# SPDX-License-Identifier: BSD-2-Clause
# Deep check, run by hand: runs prefix4free through level 34 (the first with
# 11-digit values) and on into level 35 as far as the disk allows, then checks
# every level file it leaves against the reported counts: record count, strict
# ascending order, every record in the written form, wide records read back
# (level 35 is built from them and must be their children). It needs tens of
# GB of disk (see the table in README.md) and stops the program before the
# disk is full.
#
#   bench/deep_check.sh [options] DIR
#     DIR             an empty or new directory on the disk to fill
#     --binary PATH   the program (default: build/prefix4free)
#     --last N        stop once level N (or, at fast levels, a later one) is reported (default 35)
#     --reserve-gb G  stop the program when less than G GiB is free (default 2)
#     --no-each       do not pause the program to check each prev.txt as levels complete
#     --full          also test every child present in array.txt for fourth-power-freeness
#
# Prints what it did and why it stopped; exits 0 when every check passed.
set -euo pipefail

here=$(cd "$(dirname "$0")/.." && pwd)
binary=$here/build/prefix4free
last=35
reserve_gb=2
each=1
full=0
dir=
while [ $# -gt 0 ]; do
  case "$1" in
    --binary) binary=$2; shift 2 ;;
    --last) last=$2; shift 2 ;;
    --reserve-gb) reserve_gb=$2; shift 2 ;;
    --no-each) each=0; shift ;;
    --full) full=1; shift ;;
    -h|--help) sed -n '2,19p' "$0"; exit 0 ;;
    -*) echo "deep_check: unknown option $1" >&2; exit 2 ;;
    *) dir=$1; shift ;;
  esac
done
[ -n "$dir" ] || { echo "deep_check: no directory given (see --help)" >&2; exit 2; }
binary=$(cd "$(dirname "$binary")" && pwd)/$(basename "$binary")
[ -x "$binary" ] || { echo "deep_check: no program at $binary" >&2; exit 2; }
mkdir -p "$dir"
dir=$(cd "$dir" && pwd)
if [ -n "$(ls -A "$dir")" ]; then
  echo "deep_check: $dir is not empty" >&2
  exit 2
fi

# The checker reads level files by the record format on its own, at disk speed.
tools=$(mktemp -d)
trap 'rm -rf "$tools"' EXIT
cat > "$tools/check.cpp" <<'EOF'
// check level FILE: prints "LEVEL RECORDS WIDE" for a complete level file.
// check next PREV ARRAY FULL: ARRAY must be the start of the level after PREV.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

using u64 = std::uint64_t;

[[noreturn]] void fail(const std::string& what) {
    std::fprintf(stderr, "%s\n", what.c_str());
    std::exit(1);
}

// Records as the program writes them: below 10^10 right-justified in ten
// characters, wider values with all their digits; each ends with a line feed.
class Records {
public:
    explicit Records(const char* path) : path_(path), f_(std::fopen(path, "rb")) {
        if (!f_) fail(std::string("cannot open ") + path);
        buf_.resize(std::size_t(64) << 20);
    }
    // False at the end; a record cut short at the end sets partial().
    bool next(u64& v) {
        std::string line;
        for (;;) {
            if (pos_ == len_) {
                len_ = std::fread(buf_.data(), 1, buf_.size(), f_);
                pos_ = 0;
                if (len_ == 0) {
                    if (!line.empty()) partial_ = line.size();
                    return false;
                }
            }
            const char* start = buf_.data() + pos_;
            const char* nl = static_cast<const char*>(std::memchr(start, '\n', len_ - pos_));
            if (!nl) {
                line.append(start, len_ - pos_);
                pos_ = len_;
                continue;
            }
            line.append(start, std::size_t(nl - start));
            pos_ += std::size_t(nl - start) + 1;
            break;
        }
        ++index_;
        v = parse(line);
        return true;
    }
    u64 index() const { return index_; }
    std::size_t partial() const { return partial_; }
    u64 wide() const { return wide_; }
    std::string where() const { return std::string(path_) + " record " + std::to_string(index_); }

private:
    u64 parse(const std::string& line) {
        std::size_t i = 0;
        if (line.size() == 10) {
            while (i < 10 && line[i] == ' ') ++i;
            if (i == 10) fail(where() + ": blank field");
        } else if (line.size() > 10) {
            ++wide_;
        } else {
            fail(where() + ": " + std::to_string(line.size()) + " characters");
        }
        if (line[i] == '0') fail(where() + ": leading zero");
        u64 v = 0;
        for (; i < line.size(); ++i) {
            if (line[i] < '0' || line[i] > '9') fail(where() + ": not a digit in \"" + line + "\"");
            if (v > (~u64(0) - 9) / 10) fail(where() + ": too large");
            v = v * 10 + u64(line[i] - '0');
        }
        if (line.size() > 10 && v < 10000000000ULL) fail(where() + ": narrow value written wide");
        return v;
    }
    const char* path_;
    std::FILE* f_;
    std::vector<char> buf_;
    std::size_t pos_ = 0, len_ = 0, partial_ = 0;
    u64 index_ = 0, wide_ = 0;
};

int bits(u64 v) { return 64 - __builtin_clzll(v); }

std::vector<u64> fourth_powers() {
    std::vector<u64> q;
    for (u64 p = 2; p < 65536; ++p) {
        bool prime = true;
        for (u64 d = 2; d * d <= p && prime; ++d) prime = p % d != 0;
        if (prime) q.push_back(p * p * p * p);
    }
    return q;
}

bool fourth_power_free(u64 c, const std::vector<u64>& q) {
    for (u64 x : q) {
        if (x > c) return true;
        if (c % x == 0) return false;
    }
    return true;
}

int main(int argc, char** argv) {
    if (argc == 3 && std::string(argv[1]) == "level") {
        Records r(argv[2]);
        u64 v, prev = 0;
        int level = 0;
        while (r.next(v)) {
            if (level == 0) level = bits(v);
            if (bits(v) != level) fail(r.where() + ": " + std::to_string(v) + " is not " + std::to_string(level) + " bits wide");
            if (v <= prev) fail(r.where() + ": " + std::to_string(v) + " after " + std::to_string(prev));
            prev = v;
        }
        if (r.partial()) fail(std::string(argv[2]) + ": last record cut short");
        std::printf("%d %llu %llu\n", level, (unsigned long long)r.index(), (unsigned long long)r.wide());
        return 0;
    }
    if (argc == 5 && std::string(argv[1]) == "next") {
        const bool full = std::string(argv[4]) == "1";
        const std::vector<u64> q = fourth_powers();
        Records parents(argv[2]), children(argv[3]);
        u64 n, c;
        bool more = children.next(c);
        u64 wide_parents = 0;
        while (more && parents.next(n)) {
            if (n >= 10000000000ULL) ++wide_parents;
            for (u64 k : {2 * n, 2 * n + 1}) {
                if (!more) break;
                if (c == k) {
                    if (full && !fourth_power_free(k, q)) fail(children.where() + ": " + std::to_string(k) + " is not fourth-power-free");
                    more = children.next(c);
                } else if (fourth_power_free(k, q)) {
                    fail(children.where() + ": " + std::to_string(c) + " where " + std::to_string(k) + " belongs");
                }
            }
        }
        if (more) fail(children.where() + ": " + std::to_string(c) + " is no child of " + argv[2]);
        std::printf("%llu %llu %zu\n", (unsigned long long)children.index(), (unsigned long long)wide_parents,
                    children.partial());
        return 0;
    }
    fail("usage: check level FILE | check next PREV ARRAY FULL");
}
EOF
g++ -O2 -std=c++20 -o "$tools/check" "$tools/check.cpp"
check=$tools/check

# Count of a reported level, from the report ("" if not reported).
reported_count() {
  awk -v want="$1" '$1 == "ITERATION" { level = $2 } $1 == "NUMBER" && level == want { print $2 }' "$dir/report.txt"
}
last_reported() {
  awk '$1 == "ITERATION" { level = $2 } $1 == "NUMBER" { done = level } END { print done + 0 }' "$dir/report.txt"
}
free_bytes() { df -B1 --output=avail "$dir" | tail -n 1 | tr -d ' '; }
file_bytes() { stat -c %s "$1" 2>/dev/null || echo 0; }
gb() { awk -v b="$1" 'BEGIN { printf "%.1f GB", b / 1e9 }'; }
now() { date +%s; }

faults=0
# Checks a complete level file against the report; $2 says what it is.
check_level() {
  local file=$1 what=$2 out level records wide want
  if ! out=$("$check" level "$file" 2>&1); then
    echo "  FAULT: $what: $out"
    faults=$((faults + 1))
    return
  fi
  read -r level records wide <<< "$out"
  want=$(reported_count "$level")
  if [ -z "$want" ]; then
    echo "  $what: level $level, $records records ($wide wide), well formed and ascending; level $level not reported (stopped between its rename and its report)"
  elif [ "$want" = "$records" ]; then
    echo "  $what: level $level, $records records ($wide wide) as reported, well formed and ascending"
  else
    echo "  FAULT: $what: level $level has $records records, the report says $want"
    faults=$((faults + 1))
  fi
  checked_level=$level
}

reserve=$((reserve_gb * 1024 * 1024 * 1024))
echo "deep_check: $binary in $dir, to level $last, keeping $(gb "$reserve") free ($(gb "$(free_bytes)") free now)"
start=$(now)
(cd "$dir" && exec "$binary" > report.txt 2> errors.txt) &
pid=$!

reason=
seen=0
while :; do
  if ! kill -0 "$pid" 2>/dev/null; then
    reason="the program ended by itself"
    break
  fi
  r=$(last_reported)
  if [ "$r" -gt "$seen" ]; then
    seen=$r
    echo "level $r: $(reported_count "$r") values after $(( $(now) - start )) s; prev.txt $(gb "$(file_bytes "$dir/prev.txt")"), $(gb "$(free_bytes)") free"
    if [ "$r" -ge "$last" ]; then
      kill -TERM "$pid" 2>/dev/null || true
      reason="level $r was reported (at least $last asked for)"
      break
    fi
    if [ "$each" = 1 ] && [ "$r" -ge 2 ]; then
      kill -STOP "$pid" 2>/dev/null || true
      check_level "$dir/prev.txt" "prev.txt after level $r"
      kill -CONT "$pid" 2>/dev/null || true
    fi
  fi
  avail=$(free_bytes)
  if [ "$avail" -lt "$reserve" ]; then
    kill -TERM "$pid" 2>/dev/null || true
    reason="the disk was nearly full during level $((seen + 1)): $(gb "$avail") free, array.txt at $(gb "$(file_bytes "$dir/array.txt")")"
    break
  fi
  sleep 1
done
status=0
wait "$pid" || status=$?
echo "stopped after $(( $(now) - start )) s: $reason (status $status)"
[ -s "$dir/errors.txt" ] && echo "  standard error: $(cat "$dir/errors.txt")"

echo "last reported level: $(last_reported) with $(reported_count "$(last_reported)") values"
echo "checking what is left in $dir:"
checked_level=0
check_level "$dir/prev.txt" "prev.txt"
if [ -e "$dir/array.txt" ]; then
  if out=$("$check" next "$dir/prev.txt" "$dir/array.txt" "$full" 2>&1); then
    read -r records wide_parents partial <<< "$out"
    echo "  array.txt: the first $records values of level $((checked_level + 1)), each a child of prev.txt in order, none missing;" \
         "read from $wide_parents wide parents; $partial bytes of a record cut short at its end"
  else
    echo "  FAULT: array.txt: $out"
    faults=$((faults + 1))
  fi
fi
if [ "$faults" -eq 0 ]; then
  echo "deep_check: all checks passed"
else
  echo "deep_check: $faults faults"
  exit 1
fi
