#!/usr/bin/env bash
# Measures publish + verify of a 1 GiB build of 1,000 files against sha256sum
# over the same files. Prints the figures; asserts nothing.
#   apps/pack/bench.sh [build folder of the tool, default build]
# ZV_BENCH_JOBS=N limits the tool to N worker threads (sha256sum always uses one).
set -euo pipefail
cd "$(dirname "$0")/../.."
BIN=${1:-build}/bin/zarnovel-pack
FILES=${ZV_BENCH_FILES:-1000}
JOBS=(); [[ -n ${ZV_BENCH_JOBS:-} ]] && JOBS=(--jobs "$ZV_BENCH_JOBS")
MIB=${ZV_BENCH_MIB_PER_FILE:-1}
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
mkdir -p "$work/build/content"
printf '' >"$work/build/list.txt"
head -c 4096 /dev/urandom >"$work/build/Zarnovel.Game.dll.bytes"
# 1,000 distinct files of 1 MiB: one random MiB, each file with its own first bytes.
head -c $((MIB << 20)) /dev/urandom >"$work/seed"
for i in $(seq 1 "$FILES"); do
  { printf '%08d' "$i"; tail -c +9 "$work/seed"; } >"$work/build/content/b$(printf %04d "$i").bin"
done
rm "$work/seed"
cat "$work/build/content/"* >/dev/null # warm the page cache for both sides

now() { date +%s.%N; }
t0=$(now)
(cd "$work/build/content" && sha256sum -- * >/dev/null)
t1=$(now)
"$BIN" "${JOBS[@]}" publish --key keys/dev/private.pem --build "$work/build" --version p1-bench \
  --out "$work/tree" >/dev/null
t2=$(now)
"$BIN" "${JOBS[@]}" verify --pubkey "$(cat keys/dev/public.b64)" "$work/tree" >/dev/null
t3=$(now)
awk -v s="$(echo "$t1 - $t0" | bc)" -v p="$(echo "$t2 - $t1" | bc)" \
  -v v="$(echo "$t3 - $t2" | bc)" -v n="$FILES" -v m="$MIB" -v c="$(nproc)" 'BEGIN {
  printf "files=%d size=%d MiB cores=%d\n", n, n * m, c
  printf "sha256sum        %.2f s\n", s
  printf "publish          %.2f s\n", p
  printf "verify           %.2f s\n", v
  printf "publish+verify   %.2f s = %.2fx sha256sum\n", p + v, (p + v) / s
}'
