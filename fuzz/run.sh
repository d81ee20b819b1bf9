#!/usr/bin/env bash
# Builds the compiler's libFuzzer targets with clang 14 (address and
# undefined-behaviour sanitizers) in build-fuzz/ and runs all three at once
# for SECONDS each (default 60), seeded with the golden corpus and the
# command-line cases. Findings land in build-fuzz/artifacts/.
# Usage: fuzz/run.sh [SECONDS]
set -euo pipefail
cd "$(dirname "$0")/.."
seconds=${1:-60}
out=build-fuzz
targets=(compile chunk roundtrip)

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
  [ "$(basename "$src")" = main.cpp ] && continue
  obj="$out/obj/$(basename "$src" .cpp).o"
  objects+=("$obj")
  $launcher "$cxx" "${flags[@]}" -fsanitize=fuzzer-no-link,address,undefined -c "$src" -o "$obj" &
  [ "$(jobs -r | wc -l)" -ge 2 ] && wait -n
done
wait
for t in "${targets[@]}"; do
  "$cxx" "${flags[@]}" -fsanitize=fuzzer,address,undefined "fuzz/${t}_fuzzer.cpp" "${objects[@]}" \
    -o "$out/${t}_fuzzer"
done

echo "== seeding"
rm -rf "$out/seeds"
mkdir -p "$out/seeds/source" "$out/seeds/chunk"
cp tests/luac/golden/*.lua "$out/seeds/source/"
cp tests/luac/golden/*.luac "$out/seeds/chunk/"
for f in tests/luac/cli/*/c.lua tests/luac/cli/*/c.luac; do
  cp "$f" "$out/seeds/chunk/$(basename "$(dirname "$f")")"
done

echo "== fuzzing for $seconds s"
pids=()
for t in "${targets[@]}"; do
  # small inputs run fast; a chunk needs room for a few functions
  seeds=source options=(-dict=fuzz/lua.dict -max_len=4096)
  [ "$t" = chunk ] && seeds=chunk options=(-max_len=8192)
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
