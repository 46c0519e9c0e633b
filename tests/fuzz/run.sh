#!/usr/bin/env bash
# SPDX-License-Identifier: BSD-2-Clause
# Builds the fuzz targets of the readers of outside data (level records,
# checkpoints, partial results) with clang (libFuzzer, AddressSanitizer,
# UndefinedBehaviorSanitizer) and runs each for its share of a bounded time,
# starting from its committed seed corpus. New inputs found stay in the build
# directory.
#
#   tests/fuzz/run.sh [seconds]      (default 90 in all; FUZZ_BUILD_DIR, default build-fuzz)
set -euo pipefail
cd "$(dirname "$0")/../.."
seconds=${1:-90}
build=${FUZZ_BUILD_DIR:-build-fuzz}
# The record reader has the most rules: half the time; the others a third of the rest each.
record_seconds=$(( (seconds + 1) / 2 ))
text_seconds=$(( (seconds - record_seconds + 2) / 3 ))
[ "$text_seconds" -ge 1 ] || text_seconds=1

cmake -S . -B "$build" -G Ninja -DCMAKE_CXX_COMPILER=clang++ -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DPREFIX4FREE_FUZZ=ON \
  "-DCMAKE_CXX_FLAGS=-fsanitize=fuzzer-no-link,address,undefined -fno-sanitize-recover=all -fno-omit-frame-pointer" \
  >/dev/null
cmake --build "$build" --target record_reader_fuzz checkpoint_reader_fuzz partial_reader_fuzz tally_reader_fuzz

mkdir -p "$build/fuzz-artifacts"
# Each input is also written as a file: memory-backed storage keeps that cheap.
if [ -z "${TMPDIR:-}" ] && [ -d /dev/shm ] && [ -w /dev/shm ]; then
  export TMPDIR=/dev/shm
fi
# Long lines matter (the reader cuts them), so inputs may be longer than the default.
mkdir -p "$build/fuzz-corpus"
"$build/tests/fuzz/record_reader_fuzz" \
  -max_total_time="$record_seconds" -timeout=10 -rss_limit_mb=2048 -max_len=16384 \
  -dict=tests/fuzz/records.dict -artifact_prefix="$build/fuzz-artifacts/record-" -print_final_stats=1 \
  "$build/fuzz-corpus" tests/fuzz/corpus
# A checkpoint of a few thousand runs is some tens of KiB.
for reader in checkpoint partial tally; do
  mkdir -p "$build/fuzz-corpus-$reader"
  "$build/tests/fuzz/${reader}_reader_fuzz" \
    -max_total_time="$text_seconds" -timeout=10 -rss_limit_mb=2048 -max_len=65536 \
    -dict=tests/fuzz/text.dict -artifact_prefix="$build/fuzz-artifacts/$reader-" -print_final_stats=1 \
    "$build/fuzz-corpus-$reader" "tests/fuzz/${reader}_corpus"
done
