#!/usr/bin/env bash
# Builds the libFuzzer targets with clang 14 (address and undefined-behaviour
# sanitizers) in build-fuzz/: the compiler's three, seeded with the golden
# corpus and the command-line cases, and the record's reader, seeded with
# fuzz/record-seeds/; runs all four at once for SECONDS each (default 60).
# Findings land in build-fuzz/artifacts/.
# Usage: fuzz/run.sh [SECONDS]
set -euo pipefail
cd "$(dirname "$0")/.."
seconds=${1:-60}
out=build-fuzz
targets=(compile chunk roundtrip record)

. scripts/lib.sh
install_missing clang-14 libclang-rt-14-dev
cxx=$(command -v clang++-14 || command -v clang++)
launcher=$(command -v ccache || true)

echo "== building"
mkdir -p "$out/obj" "$out/artifacts"
flags=(-std=c++20 -O1 -g -Wall -Wextra -Iluac/include -Iluac/src
       -fno-sanitize-recover=undefined)
objects=()
for src in luac/src/*.cpp; do
  [ "$(basename "$src")" = driver.cpp ] && continue  # the program's main
  obj="$out/obj/$(basename "$src" .cpp).o"
  objects+=("$obj")
  $launcher "$cxx" "${flags[@]}" -fsanitize=fuzzer-no-link,address,undefined -c "$src" -o "$obj" &
  [ "$(jobs -r | wc -l)" -ge 2 ] && wait -n
done
wait
for t in compile chunk roundtrip; do
  "$cxx" "${flags[@]}" -fsanitize=fuzzer,address,undefined "fuzz/${t}_fuzzer.cpp" "${objects[@]}" \
    -o "$out/${t}_fuzzer"
done
install_missing libxxhash-dev
"$cxx" "${flags[@]}" -Ipack -Iplatform -DVARNEL_VERSION='"fuzz"' \
  -fsanitize=fuzzer,address,undefined fuzz/record_fuzzer.cpp pack/record.cpp pack/stored_facts.cpp platform/names.cpp \
  -o "$out/record_fuzzer"

echo "== seeding"
rm -rf "$out/seeds"
mkdir -p "$out/seeds/source" "$out/seeds/chunk"
cp tests/luac/golden/*.lua "$out/seeds/source/"
cp tests/luac/golden/*.luac "$out/seeds/chunk/"
for f in tests/luac/cli/*/c.lua tests/luac/cli/*/c.luac; do
  cp "$f" "$out/seeds/chunk/$(basename "$(dirname "$f")")"
done
cp -r fuzz/record-seeds "$out/seeds/record"

echo "== fuzzing for $seconds s"
pids=()
for t in "${targets[@]}"; do
  # small inputs run fast; a chunk needs room for a few functions
  seeds=source options=(-dict=fuzz/lua.dict -max_len=4096)
  [ "$t" = chunk ] && seeds=chunk options=(-max_len=8192)
  [ "$t" = record ] && seeds=record options=(-max_len=4096)
  mkdir -p "$out/corpus/$t"
  "$out/${t}_fuzzer" -max_total_time="$seconds" -print_final_stats=1 "${options[@]}" \
    -artifact_prefix="$out/artifacts/$t-" "$out/corpus/$t" "$out/seeds/$seeds" \
    > "$out/$t.log" 2>&1 &
  pids+=($!)
done
status=0
for i in "${!targets[@]}"; do
  t=${targets[$i]}
  if wait "${pids[$i]}"; then result=clean; else result="FOUND SOMETHING (see $out/$t.log)"; status=1; fi
  runs=$(sed -n 's/^stat::number_of_executed_units: *//p' "$out/$t.log")
  echo "$t: $result, ${runs:-?} executions in $seconds s"
done
ls "$out/artifacts"
exit $status
