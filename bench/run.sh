#!/usr/bin/env bash
# The standing performance figures (./zv bench, after the default and bench
# builds). Every figure is a ratio against what a user would run instead, or a
# figure with a limit, measured in this run on this machine; the two sides of
# a ratio run interleaved so a noisy neighbour hits both. Writes bench/README.md.
#   bench/run.sh [--keep]
# Environment: ZV_BENCH_BUILD (default build-bench), ZV_BENCH_RUNS (default 3),
# ZV_BENCH_ROUNDS (rounds of the install figures; default 5), ZV_BENCH_BOOTS (starts
# of the boot figure; default 7), ZV_BENCH_LINK_ROUNDS (rounds on the slow links;
# default 3), ZV_BENCH_WORK (folder for the generated data; default under the bench build).
# Measures only: a figure over its target is written down, never a failure.
set -euo pipefail
cd "$(dirname "$0")/.."
ROOT=$(pwd)
BUILD=$ROOT/${ZV_BENCH_BUILD:-build-bench}
BIN=$BUILD/bin
RUNS=${ZV_BENCH_RUNS:-3}
ROUNDS=${ZV_BENCH_ROUNDS:-5}
BOOTS=${ZV_BENCH_BOOTS:-7}
LINK_ROUNDS=${ZV_BENCH_LINK_ROUNDS:-3}
NGINX=${ZV_NGINX:-/usr/sbin/nginx}
KEY=$ROOT/keys/dev/private.pem
keep=false
for a in "$@"; do
  case "$a" in
    --keep) keep=true ;;
    *) echo "bench: unknown option $a" >&2; exit 2 ;;
  esac
done

for f in "$BIN/zarnovel-bench-install" "$BIN/zarnovel-bench-sha256" "$BIN/zarnovel-microbench" \
  "$BIN/zarnovel-bench-table" "$BIN/zarnovel-bench-avatar" "$BIN/zarnovel-bench-avatar-upload" \
  "$BIN/zarnovel-bench-video" "$BIN/zarnovel-bench-window" "$BIN/zarnovel-bench-api" "$BIN/zarnovel-bench-jni" \
  "$BIN/zarnovel-bench-link" "$BIN/zarnovel-bench-content" "$BIN/zarnovel-pack" "$BIN/zarnovel-host" "$BUILD/sample-app/app.json" \
  "$BUILD/game/hot/sample/Zarnovel.Game.dll.bytes" "$NGINX" "$KEY"; do
  [[ -e $f ]] || { echo "bench: $f is missing; run ./zv build bench first" >&2; exit 1; }
done
for tool in curl sha256sum openssl jq script Xvfb; do
  command -v "$tool" >/dev/null || { echo "bench: $tool is missing (./zv setup)" >&2; exit 1; }
done

# The largest moment holds the 1 GiB package three times over (build folder,
# published tree, installed copy) next to the 256 MiB ones.
mkdir -p "${ZV_BENCH_WORK:-$BUILD}"
need_kib=$((5 * 1024 * 1024))
free_kib=$(df -Pk "${ZV_BENCH_WORK:-$BUILD}" | awk 'NR == 2 { print $4 }')
if ((free_kib < need_kib)); then
  echo "bench: needs 5 GiB free under ${ZV_BENCH_WORK:-$BUILD}, has $((free_kib / 1024)) MiB" >&2
  exit 1
fi
work=$(mktemp -d "${ZV_BENCH_WORK:-$BUILD}/bench-work.XXXXXX")
nginx_pid=""
xvfb_pid=""
link_pid=""
cleanup() {
  stop_link
  if [[ -n $xvfb_pid ]]; then
    kill "$xvfb_pid" 2>/dev/null || true
    wait "$xvfb_pid" 2>/dev/null || true
  fi
  if [[ -n $nginx_pid ]]; then
    kill -QUIT "$nginx_pid" 2>/dev/null || true
    wait "$nginx_pid" 2>/dev/null || true
  fi
  if $keep; then echo "bench: files kept in $work"; else rm -rf "$work"; fi
}
trap cleanup EXIT
trap 'exit 130' INT TERM

say() { printf 'bench: %s\n' "$*" >&2; }
now() { date +%s.%N; }
elapsed() { echo "$(now) - $1" | bc; }
# The middle value of the numbers given (the lower middle of an even count).
median() { printf '%s\n' "$@" | sort -g | sed -n "$((($# + 1) / 2))p"; }
maximum() { printf '%s\n' "$@" | sort -g | tail -1; }
ratio() { echo "scale=6; $1 / $2" | bc | awk '{ printf "%.2f", $1 }'; }
fmt() { awk -v v="$1" -v d="${2:-2}" 'BEGIN { printf "%.*f", d, v }'; }
# A row passes when the value is at most (or, with "<", under) the limit.
meets() { awk -v v="$1" -v l="$2" -v o="${3:-<=}" 'BEGIN { exit !(o == "<" ? v < l : o == ">=" ? v >= l : v <= l) }'; }

# ---------------------------------------------------------------- the server
# nginx in the foreground as one process, everything under $work/nginx;
# /paket/ is the package tree.
start_nginx() {
  local tree=$1 d=$work/nginx
  mkdir -p "$d/temp"
  for _ in 1 2 3 4 5; do
    port=$((20000 + RANDOM % 40000))
    cat >"$d/nginx.conf" <<CONF
daemon off;
master_process off;
worker_processes 1;
pid $d/nginx.pid;
error_log $d/error.log warn;
events { worker_connections 64; }
http {
  access_log off;
  sendfile on;
  tcp_nopush on;
  keepalive_requests 10000;
  client_body_temp_path $d/temp/body;
  proxy_temp_path $d/temp/proxy;
  fastcgi_temp_path $d/temp/fastcgi;
  uwsgi_temp_path $d/temp/uwsgi;
  scgi_temp_path $d/temp/scgi;
  default_type application/octet-stream;
  server {
    listen 127.0.0.1:$port;
    location /paket/ { alias $tree/; }
  }
}
CONF
    "$NGINX" -p "$d" -c "$d/nginx.conf" -e "$d/error.log" >"$d/nginx.out" 2>&1 &
    nginx_pid=$!
    for _ in $(seq 1 100); do
      if curl -s -o /dev/null "http://127.0.0.1:$port/"; then
        BASE=http://127.0.0.1:$port/paket
        return 0
      fi
      kill -0 "$nginx_pid" 2>/dev/null || break
      sleep 0.05
    done
    kill -QUIT "$nginx_pid" 2>/dev/null || true
    wait "$nginx_pid" 2>/dev/null || true
    nginx_pid=""
  done
  echo "bench: nginx did not start: $(cat "$d/error.log" 2>/dev/null)" >&2
  exit 1
}

# The slow link: zarnovel-bench-link on a free loopback port in front of nginx,
# with round trip $1 ms, rate $2 Mbit/s and loss $3 (a share); sets LINK_BASE.
start_link() {
  local rtt=$1 rate=$2 loss=$3 nginx_port=${BASE#http://127.0.0.1:} out=$work/link.out
  nginx_port=${nginx_port%%/*}
  "$BIN/zarnovel-bench-link" --upstream "$nginx_port" --rtt-ms "$rtt" --rate-mbit "$rate" \
    --loss "$loss" >"$out" 2>&1 &
  link_pid=$!
  for _ in $(seq 1 100); do
    if grep -q '^port=' "$out" 2>/dev/null; then
      LINK_BASE=http://127.0.0.1:$(sed -n 's/^port=//p' "$out")/paket
      return 0
    fi
    kill -0 "$link_pid" 2>/dev/null || break
    sleep 0.05
  done
  echo "bench: the slow link did not start: $(cat "$out")" >&2
  exit 1
}
stop_link() {
  [[ -n $link_pid ]] || return 0
  kill -TERM "$link_pid" 2>/dev/null || true
  wait "$link_pid" 2>/dev/null || true
  link_pid=""
}

# ---------------------------------------------------------------- the data
# A build folder of `count` random files of `mib` MiB each, as code files (the
# installer brings code files; content goes to the content system), next to
# the two files every code build has.
make_build() { make_small_build "$1" "$2" $(($3 << 10)) d%02d; }

# The same with `count` files of `kib` KiB each, named by the printf format given.
make_small_build() {
  local dir=$1 count=$2 kib=$3 format=${4:-s%04d} i
  mkdir -p "$dir"
  printf '' >"$dir/list.txt"
  head -c 4096 /dev/urandom >"$dir/Zarnovel.Game.dll.bytes"
  for ((i = 0; i < count; i++)); do
    head -c $((kib << 10)) /dev/urandom >"$dir/$(printf "$format" "$i").bin"
  done
}
# `count` random files of `kib` KiB each into an existing folder, many(00000).bin
# onwards, cut from one stream (thousands of head calls would take a minute).
add_many_files() {
  local dir=$1 count=$2 kib=$3
  head -c $((count * kib << 10)) /dev/urandom |
    (cd "$dir" && split -b $((kib << 10)) -d -a 5 --additional-suffix=.bin - many)
}

# Publishes a build and keeps a copy of its manifest (the next publish replaces it).
# The versions ascend in the order of publishing: going back needs --rollback.
publish() {
  local build=$1 version=$2
  "$BIN/zarnovel-pack" publish --key "$KEY" --build "$build" --version "$version" \
    --out "$work/tree" >"$work/publish-$version.log"
  cp "$work/tree/Android/p1/manifest.json" "$work/manifest-$version.json"
}

# One install into data folder $1 of manifest $2 (more options after them);
# prints the installer's JSON line.
install_run() {
  "$BIN/zarnovel-bench-install" --app "${INSTALL_APP:-$work/app}" --data "$1" --manifest "$2" "${@:3}"
}
field() { jq -r ".$2" <<<"$1"; }
# The value of name=value in a line of such pairs.
field_eq() { sed -nE "s/.*(^| )$2=([^ ]+).*/\2/p" <<<"$1"; }

# The app copy the installer and host read (folder $1, default $work/app), pointed
# at the package server $2 (default the local nginx).
make_app() {
  local app=${1:-$work/app} base=${2:-$BASE}
  rm -rf "$app"
  cp -r "$BUILD/sample-app" "$app"
  local config=$app/resources/AppConfig.json
  sed -E -i \
    -e "s#(\"paketBaseUrl\"[[:space:]]*:[[:space:]]*)\"[^\"]*\"#\1\"$base\"#" \
    -e "s#(\"apiBaseUrl\"[[:space:]]*:[[:space:]]*)\"[^\"]*\"#\1\"${base%/paket}/api\"#" \
    "$config"
  grep -q "\"$base\"" "$config" || { echo "bench: could not rewrite $config" >&2; exit 1; }
}

# ---------------------------------------------------------------- figures
declare -a ROWS=() NOTES=()
# Rows are kept with their number first and printed in figure order.
row() { ROWS+=("$1"$'\t'"| $1 | $2 | $3 | $4 | $5 | \`$6\` |"); }
note() { NOTES+=("- $*"); }
ok() { if meets "$@"; then echo "yes"; else echo "**no**"; fi; }

say "machine: $(nproc) cores, $(grep -m1 'model name' /proc/cpuinfo | cut -d: -f2 | sed 's/^ //')"
start_all=$(now)
load_start=$(cut -d' ' -f1-3 /proc/loadavg)

mkdir -p "$work/tree"
start_nginx "$work/tree"
make_app
say "nginx on $BASE"

# Runs one install that must succeed; prints its JSON line.
install_ok() {
  local line
  line=$(install_run "$@")
  [[ $(field "$line" result) == Tamam ]] || { echo "bench: install failed: $line" >&2; exit 1; }
  echo "$line"
}

# 1. Full installs against the floor: the same bytes fetched by curl over one
# connection and made durable by sync, or checked by openssl dgst (the digest
# the installer uses) or sha256sum -c (what an operator would script). Three
# packages: 64 × 4 MiB, one file of 256 MiB, 2,000 files of 32 KiB (where the
# cost per file shows). Every run does the floor's steps and then the install,
# on the same server, so a noisy neighbour hits both.
say "figure 1: generating and publishing the packages"
make_build "$work/build-a" 64 4
publish "$work/build-a" p1-bench.1a
manifest_a=$work/manifest-p1-bench.1a.json
make_build "$work/build-one" 1 256
publish "$work/build-one" p1-bench.2one
rm -rf "$work/build-one"
make_small_build "$work/build-small" 2000 32
publish "$work/build-small" p1-bench.3small
rm -rf "$work/build-small"
# What the user would run: every listed code file over one connection, then a check.
floor_files() { # version [base]: writes curl-VERSION.cfg and sums-VERSION.txt
  local m=$work/manifest-$1.json
  jq -r --arg base "${2:-$BASE}/Android/p1" \
    '.files[] | select(.path | startswith("hot/")) | "url = \"\($base)/\(.path)\"\noutput = \"\(.path)\""' \
    "$m" >"$work/curl-$1.cfg"
  jq -r '.files[] | select(.path | startswith("hot/")) | "\(.sha256)  \(.path)"' "$m" >"$work/sums-$1.txt"
}
# A finished run's folder goes aside at once (a rename) and is deleted only when
# a package's rounds are over: deleting just before the next run leaves ext4
# busy with those inodes while the next run creates its own.
aside() { mkdir -p "$work/aside" && mv "$1" "$(mktemp -d "$work/aside/XXXXXX")/"; }
clear_aside() { rm -rf "$work/aside" && sync; }
# Prints "fetch-seconds sync-seconds openssl-seconds sha256sum-seconds" for one
# version. The disk is synced before, so the floor's sync pays for its own files only.
floor_run() {
  local v=$1 t0 t1 t2 t3 t4
  mkdir -p "$work/curl-out"
  sync
  t0=$(now)
  (cd "$work/curl-out" && curl -sS --fail --create-dirs -K "$work/curl-$v.cfg")
  t1=$(now)
  sync
  t2=$(now)
  (cd "$work/curl-out" && cut -d' ' -f3- "$work/sums-$v.txt" | xargs openssl dgst -sha256 -r >/dev/null)
  t3=$(now)
  (cd "$work/curl-out" && sha256sum -c --quiet "$work/sums-$v.txt")
  t4=$(now)
  aside "$work/curl-out"
  echo "$(echo "$t1 - $t0" | bc) $(echo "$t2 - $t1" | bc) $(echo "$t3 - $t2" | bc) $(echo "$t4 - $t3" | bc)"
}
# Interleaved rounds of one package, the floor first in even rounds and the
# install first in odd ones; fills the F_* arrays (the install's JSON fields and
# the floor's times). The last install's data folder is kept as $work/data-full.
measure_package() {
  local v=$1 r fetch fsync fossl fsum line
  F_fetch=() F_sync=() F_openssl=() F_sum=() F_wall=() F_transfer=() F_durable=()
  F_longest=() F_p99=() F_rss=()
  floor_files "$v"
  clear_aside
  for ((r = 0; r < ROUNDS; r++)); do
    if ((r % 2)); then measure_install "$v"; measure_floor "$v"; else measure_floor "$v"; measure_install "$v"; fi
    say "  $v round $((r + 1)): curl $(fmt "${F_fetch[r]}") s, sync $(fmt "${F_sync[r]}") s," \
      "openssl $(fmt "${F_openssl[r]}") s, sha256sum $(fmt "${F_sum[r]}") s; install $(fmt "${F_wall[r]}") s"
  done
  clear_aside
}
measure_floor() {
  read -r fetch fsync fossl fsum < <(floor_run "$1") && [[ -n ${fsum:-} ]] ||
    { echo "bench: curl, sync, openssl or sha256sum failed" >&2; exit 1; }
  F_fetch+=("$fetch") F_sync+=("$fsync") F_openssl+=("$fossl") F_sum+=("$fsum")
}
measure_install() {
  [[ -e $work/data-full ]] && aside "$work/data-full"
  line=$(install_ok "$work/data-full" "$work/manifest-$1.json")
  F_wall+=("$(field "$line" wall_s)")
  F_transfer+=("$(field "$line" transfer_s)")
  F_durable+=("$(field "$line" durable_s)")
  F_longest+=("$(field "$line" longest_ms)")
  F_p99+=("$(field "$line" p99_ms)")
  F_rss+=("$(field "$line" peak_rss_kib)")
  fps=$(field "$line" fps)
  F_files=$(field "$line" files)
}
# Each ratio is the median of the per-run ratios of the same run's two sides.
run_ratio() { # floor-array-name [second-floor-array-name]
  local -n first=$1
  local r q=()
  for ((r = 0; r < ${#first[@]}; r++)); do
    local floor=${first[r]}
    if (($# > 1)); then
      local -n second=$2
      floor=$(echo "$floor + ${second[r]}" | bc)
    fi
    q+=("$(echo "scale=6; ${F_wall[r]} / $floor" | bc)")
  done
  fmt "$(median "${q[@]}")"
}
# Three rows for the package measured last: ÷ curl + sync, ÷ curl + openssl, ÷ curl + sha256sum.
floor_rows() { # row-ids label sync-target, the ids as "1a 1b 1c"
  local ids label=$2 target=$3
  read -ra ids <<<"$1"
  local wall transfer durable fetch fsync fossl fsum r1 r2 r3
  wall=$(median "${F_wall[@]}") transfer=$(median "${F_transfer[@]}") durable=$(median "${F_durable[@]}")
  fetch=$(median "${F_fetch[@]}") fsync=$(median "${F_sync[@]}")
  fossl=$(median "${F_openssl[@]}") fsum=$(median "${F_sum[@]}")
  r1=$(run_ratio F_fetch F_sync) r2=$(run_ratio F_fetch F_openssl) r3=$(run_ratio F_fetch F_sum)
  local install="install $(fmt "$wall") s = files $(fmt "$transfer") s + sync $(fmt "$durable") s"
  local cmd="zarnovel-bench-install --app APP --data DIR --manifest manifest.json; curl -sS --fail -K urls.cfg"
  row "${ids[0]}" "Full install of $label from nginx ÷ curl over one connection + sync of the same files" \
    "**$r1** ($install; curl $(fmt "$fetch") s + sync $(fmt "$fsync") s)" "≤ $target" \
    "$(ok "$r1" "$target")" "$cmd && sync"
  row "${ids[1]}" "Full install of $label ÷ curl over one connection + openssl dgst -sha256 of the files" \
    "**$r2** (curl $(fmt "$fetch") s + openssl $(fmt "$fossl") s)" "—" "—" \
    "$cmd && openssl dgst -sha256 FILES"
  row "${ids[2]}" "Full install of $label ÷ curl over one connection + sha256sum -c (an operator's script)" \
    "**$r3** (curl $(fmt "$fetch") s + sha256sum $(fmt "$fsum") s)" "≤ 1.0" \
    "$(ok "$r3" 1.0)" "$cmd && sha256sum -c sums.txt"
  if ! meets "$r1" "$target"; then
    note "Figure ${ids[0]} misses its target by $(fmt "$(echo "($r1 / $target - 1) * 100" | bc -l)" 0) %:" \
      "the install of $label took $(fmt "$wall") s, of which $(fmt "$transfer") s until every file" \
      "was in staging and verified and $(fmt "$durable") s for what durability still had to do" \
      "(the files are synced on workers as they complete; then the folders, the completion record" \
      "and the swap), against curl $(fmt "$fetch") s and sync $(fmt "$fsync") s."
  fi
}

measure_package p1-bench.1a
files_a=$F_files
full_med=$(median "${F_wall[@]}")
f4_longest=$(maximum "${F_longest[@]}")
f4_p99=$(median "${F_p99[@]}")
f5_rss=$(maximum "${F_rss[@]}")
floor_rows "1a 1b 1c" "64 × 4 MiB" 1.1
# The last full install stays as the active package figure 2 starts from.
mv "$work/data-full" "$work/data-a"

measure_package p1-bench.2one
f4b_longest=$(maximum "${F_longest[@]}")
f4b_p99=$(median "${F_p99[@]}")
floor_rows "1d 1e 1f" "one file of 256 MiB" 1.1
rm -rf "$work/data-full" "$work/tree/Android/p1/hot/p1-bench.2one"

measure_package p1-bench.3small
f4c_longest=$(maximum "${F_longest[@]}")
f4c_p99=$(median "${F_p99[@]}")
floor_rows "1g 1h 1i" "2,000 × 32 KiB" 1.5
rm -rf "$work/data-full" "$work/tree/Android/p1/hot/p1-bench.3small"

# 2. Re-install of a version whose files are 90 % unchanged.
say "figure 2: the next version, 58 of 64 files unchanged"
mkdir -p "$work/build-b"
for f in "$work/build-a"/*; do ln "$f" "$work/build-b/"; done
for i in 00 01 02 03 04 05; do
  rm "$work/build-b/d$i.bin"
  head -c $((4 << 20)) /dev/urandom >"$work/build-b/d$i.bin"
done
publish "$work/build-b" p1-bench.4b
manifest_b=$work/manifest-p1-bench.4b.json
# The re-install's own floor: the changed files alone, fetched and synced as figure 1's floor.
jq --slurpfile a "$manifest_a" '($a[0].files | map(.sha256)) as $old
  | .files |= map(select(.sha256 as $s | $old | index($s) | not))' \
  "$manifest_b" >"$work/manifest-changed.json"
floor_files changed
changed_files=$(grep -c '^url' "$work/curl-changed.cfg")
declare -a re_s re_transfer re_durable re_frames re_floor re_q
clear_aside
measure_reinstall() {
  [[ -e $work/data-re ]] && aside "$work/data-re"
  cp -a "$work/data-a" "$work/data-re"
  # On a device the active package was made durable when it was installed; the
  # fresh copy must be on disk too, or the re-install pays for flushing it.
  sync
  line=$(install_ok "$work/data-re" "$manifest_b")
  re_s+=("$(field "$line" wall_s)")
  re_transfer+=("$(field "$line" transfer_s)")
  re_durable+=("$(field "$line" durable_s)")
  re_frames+=("$(field "$line" frames)")
}
measure_reinstall_floor() {
  read -r fetch fsync _ _ < <(floor_run changed) && [[ -n ${fsync:-} ]] ||
    { echo "bench: curl or sync of the changed files failed" >&2; exit 1; }
  re_floor+=("$(echo "$fetch + $fsync" | bc)")
}
for ((r = 0; r < ROUNDS; r++)); do
  if ((r % 2)); then measure_reinstall; measure_reinstall_floor; else measure_reinstall_floor; measure_reinstall; fi
  re_q+=("$(echo "scale=6; ${re_s[r]} / ${re_floor[r]}" | bc)")
  say "  round $((r + 1)): re-install $(fmt "${re_s[r]}") s; its floor $(fmt "${re_floor[r]}") s"
done
clear_aside
rm -rf "$work/data-re" "$work/data-a" "$work/build-b"
re_med=$(median "${re_s[@]}")
re_transfer_med=$(median "${re_transfer[@]}")
re_durable_med=$(median "${re_durable[@]}")
re_frames_med=$(median "${re_frames[@]}")
re_floor_med=$(median "${re_floor[@]}")
f2=$(fmt "$(median "${re_q[@]}")")
f2_full=$(ratio "$re_med" "$full_med")
f2b=$(ratio "$re_floor_med" "$full_med")
row 2 "Re-install, 58 of 64 data files (90.6 % of the bytes) unchanged, ÷ its floor (row 2b; median of $ROUNDS interleaved rounds' ratios)" \
  "**$f2** ($(fmt "$re_med") s = files $(fmt "$re_transfer_med") s + sync $(fmt "$re_durable_med") s; ÷ $(fmt "$re_floor_med") s; ÷ full install: $f2_full)" \
  "≤ 1.25" "$(ok "$f2" 1.25)" \
  "zarnovel-bench-install --app APP --data DIR-WITH-A --manifest manifest-b.json"
row 2b "The re-install's floor: its $changed_files changed files by curl over one connection + sync, ÷ full install" \
  "$f2b ($(fmt "$re_floor_med") s ÷ $(fmt "$full_med") s)" "—" "—" \
  "curl -sS --fail -K changed.cfg && sync"
if ! meets "$f2" 1.25; then
  note "Figure 2 misses its target: the re-install took $(fmt "$re_med") s over" \
    "$re_frames_med frames against $(fmt "$re_floor_med") s for curl and sync of the changed files" \
    "(row 2b). Staging is made durable and swapped in on a worker as soon as the last download" \
    "is verified; what is left above the floor is the check of the unchanged files and the frame" \
    "on which the result is reported, up to 1/$fps s later."
fi

# 4 and 5 come from figure 1's installs, plus the 1 GiB package.
rm -rf "$work/build-a"
row 4a "Frame work time while installing figure 1a's package (longest of $ROUNDS runs; p99: median)" \
  "$(fmt "$f4_longest" 1) ms longest, $(fmt "$f4_p99" 1) ms p99" "≤ 10 ms longest" \
  "$(ok "$f4_longest" 10)" "zarnovel-bench-install … (longest_ms, p99_ms)"
row 4b "Frame work time while installing one 256 MiB file (figure 1d's installs; same)" \
  "$(fmt "$f4b_longest" 1) ms longest, $(fmt "$f4b_p99" 1) ms p99" "≤ 10 ms longest" \
  "$(ok "$f4b_longest" 10)" "zarnovel-bench-install … (longest_ms, p99_ms)"
row 4c "Frame work time while installing 2,000 × 32 KiB (figure 1g's installs; same)" \
  "$(fmt "$f4c_longest" 1) ms longest, $(fmt "$f4c_p99" 1) ms p99" "≤ 10 ms longest" \
  "$(ok "$f4c_longest" 10)" "zarnovel-bench-install … (longest_ms, p99_ms)"
if ! meets "$f4_longest" 10 || ! meets "$f4b_longest" 10 || ! meets "$f4c_longest" 10; then
  note "Figure 4 misses its target: a frame's work went over 10 ms. Profile with" \
    "\`perf record -g zarnovel-bench-install …\` and look for file work on the main thread."
fi

say "figure 5: the 1 GiB package"
make_build "$work/build-huge" 64 16
publish "$work/build-huge" p1-bench.5huge
rm -rf "$work/build-huge" "$work/data-huge"
line=$(install_ok "$work/data-huge" "$work/manifest-p1-bench.5huge.json")
huge_rss=$(field "$line" peak_rss_kib)
huge_s=$(field "$line" wall_s)
rm -rf "$work/data-huge" "$work/tree/Android/p1/hot/p1-bench.5huge"
say "  1 GiB: $(fmt "$huge_s") s, peak RSS $((huge_rss / 1024)) MiB"
f5_mib=$(fmt "$(echo "$f5_rss / 1024" | bc -l)" 1)
f5h_mib=$(fmt "$(echo "$huge_rss / 1024" | bc -l)" 1)
row 5a "Peak RSS installing figure 1a's package (highest of $ROUNDS runs)" "$f5_mib MiB" "< 20 MiB" \
  "$(ok "$f5_mib" 20 "<")" "zarnovel-bench-install … (peak_rss_kib: VmHWM)"
row 5b "Peak RSS installing a 1 GiB package of 64 × 16 MiB (one run, $(fmt "$huge_s" 1) s)" \
  "$f5h_mib MiB" "< 20 MiB" "$(ok "$f5h_mib" 20 "<")" "zarnovel-bench-install … (peak_rss_kib: VmHWM)"
if ! meets "$f5_mib" 20 "<" || ! meets "$f5h_mib" 20 "<"; then
  note "Figure 5 misses its target: something holds file data in memory. Compare the two" \
    "sizes; a peak that grows with the package points at a body kept in memory."
fi

# 7. Manifest signature verification, in process.
say "figure 7: manifest signature verification"
TMPDIR=$work "$BIN/zarnovel-microbench" --benchmark_repetitions="$RUNS" --benchmark_report_aggregates_only=true \
  --benchmark_format=json >"$work/micro.json" 2>/dev/null
f7=$(jq -r '.benchmarks[] | select(.run_name == "BM_ManifestSignature" and .aggregate_name == "median") | .real_time' "$work/micro.json")
row 7 "Signature check of a 64-file manifest (Ed25519; median of $RUNS repetitions)" \
  "$(fmt "$f7" 1) µs" "—" "—" "zarnovel-microbench --benchmark_filter=ManifestSignature"
sha_gibs=$(jq -r '.benchmarks[] | select(.run_name == "BM_Sha256/16777216" and .aggregate_name == "median") | .bytes_per_second / 1073741824' "$work/micro.json")
row 3b "SHA-256 in memory, 16 MiB buffers (beside figure 3)" "$(fmt "$sha_gibs") GiB/s" "—" "—" \
  "zarnovel-microbench --benchmark_filter=Sha256"

# 3. The store's SHA-256 against openssl on a 512 MiB file, both from the page cache.
say "figure 3: SHA-256 of a 512 MiB file"
head -c $((512 << 20)) /dev/urandom >"$work/sha.bin"
cat "$work/sha.bin" >/dev/null
ours_sum=$("$BIN/zarnovel-bench-sha256" "$work/sha.bin" | cut -d' ' -f1)
openssl_sum=$(openssl dgst -sha256 -r "$work/sha.bin" | cut -d' ' -f1)
[[ $ours_sum == "$openssl_sum" ]] || { echo "bench: the digests differ: $ours_sum $openssl_sum" >&2; exit 1; }
declare -a ours_s openssl_s
for ((r = 0; r < RUNS; r++)); do
  t0=$(now); "$BIN/zarnovel-bench-sha256" "$work/sha.bin" >/dev/null; ours_s+=("$(elapsed "$t0")")
  t0=$(now); openssl dgst -sha256 "$work/sha.bin" >/dev/null; openssl_s+=("$(elapsed "$t0")")
done
t0=$(now); sha256sum "$work/sha.bin" >/dev/null; sha256sum_s=$(elapsed "$t0")
rm -f "$work/sha.bin"
ours_med=$(median "${ours_s[@]}")
openssl_med=$(median "${openssl_s[@]}")
f3=$(ratio "$ours_med" "$openssl_med")
row 3 "PaketDepo::Sha256 of a 512 MiB file ÷ openssl dgst -sha256 (page cache warm)" \
  "**$f3** ($(fmt "$ours_med") s ÷ $(fmt "$openssl_med") s; sha256sum $(fmt "$sha256sum_s") s)" \
  "≤ 1.1" "$(ok "$f3" 1.1)" "zarnovel-bench-sha256 FILE; openssl dgst -sha256 FILE"
if ! meets "$f3" 1.1; then
  note "Figure 3 misses its target. \`PaketDepo::DosyaSha256\` (src/core/package/paket_depo.cpp)" \
    "hashes through the same OpenSSL SHA-256 as openssl dgst (in memory both run at the" \
    "$(fmt "$sha_gibs") GiB/s of the row below); the difference is the read size. It reads" \
    "1 MiB at a time (\`kOkumaParcasi\`), which on the first pass over a file in a process" \
    "does not stay in the CPU's cache between the copy out of the page cache and the hash;" \
    "openssl reads 8 KiB. Profiling on a 15-core EPYC, a loop of the same calls with 64 KiB reads took 0.46 s on a 512 MiB" \
    "file against 0.64 s with 1 MiB reads and 0.51 s for openssl dgst (one" \
    "pass per process; BM_ReadAndSha256 in zarnovel-microbench repeats passes in one process," \
    "where the sizes come out equal). What would fix it: \`kOkumaParcasi\` = 64 KiB, which" \
    "the installer's own checks and copies would gain from as well."
fi

# 6. Boot to IGameApp::Start with the current package installed, beyond the screen hold.
say "figure 6: boot with a current package"
cp -r "$BUILD/game/hot/sample" "$work/build-boot"
publish "$work/build-boot" p1-bench.6boot
rm -rf "$work/data-boot"
install_ok "$work/data-boot" "$work/manifest-p1-bench.6boot.json" >/dev/null
# One host run with --stats whose console must show package $2; prints its
# figures' lines (frames=… and start_ms=…).
host_stats() { # data-folder version seconds
  local out stats
  out=$("$BIN/zarnovel-host" --app "$work/app" --data "$1" --plain --stats --seconds "$3" 2>&1 || true)
  stats=$(grep -E '^(frames|start_ms)=' <<<"$out" || true)
  if [[ $stats != *start_ms=[0-9]* || $out != *"paket $2"* ]]; then
    echo "bench: the host did not start package $2:" >&2
    tail -30 <<<"$out" >&2
    exit 1
  fi
  echo "$stats"
}
# A start counts as a crash unless the game runs 3 s past its first scene, and two
# such starts blacklist the package, so each run lasts well beyond that.
# The hold is GameLoader::MinScreenSeconds of loading screen; the host's
# start_minus_hold_ms is the start less the wait inside the hold, i.e. when the
# game module was in memory. What the game waits beyond the hold is its start
# less the hold, counted from main() (so the set-up before the first frame
# counts against it).
hold_ms=1200
declare -a boot_ms boot_total boot_work boot_rss boot_loaded
for ((r = 0; r < BOOTS; r++)); do
  stats=$(host_stats "$work/data-boot" p1-bench.6boot "${ZV_BENCH_BOOT_SECONDS:-6}")
  boot_total+=("$(sed -nE 's/^start_ms=([0-9.]+).*/\1/p' <<<"$stats")")
  boot_ms+=("$(echo "${boot_total[r]} - $hold_ms" | bc)")
  boot_loaded+=("$(field_eq "$stats" start_minus_hold_ms)")
  boot_work+=("$(field_eq "$stats" shell_work_ms)")
  boot_rss+=("$(field_eq "$stats" peak_rss_kib)")
  say "  start $((r + 1)): $(tail -1 <<<"$stats")"
done
f6=$(median "${boot_ms[@]}")
f6_work=$(median "${boot_work[@]}")
f6_loaded=$(median "${boot_loaded[@]}")
f6_low=$(printf '%s\n' "${boot_ms[@]}" | sort -g | head -1)
row 6 "Boot to IGameApp::Start beyond the loading screen's 1.2 s hold (start − 1,200 ms, from main()), current package installed (median of $BOOTS starts)" \
  "**$(fmt "$f6" 1) ms** (spread $(fmt "$f6_low" 1) to $(fmt "$(maximum "${boot_ms[@]}")" 1) ms; start at $(fmt "$(median "${boot_total[@]}")" 0) ms; game module in memory at $(fmt "$f6_loaded" 0) ms, spread $(fmt "$(printf '%s\n' "${boot_loaded[@]}" | sort -g | head -1)" 0) to $(fmt "$(maximum "${boot_loaded[@]}")" 0) ms; work inside frames $(fmt "$f6_work" 1) ms)" \
  "< 20 ms" "$(ok "$f6" 20 "<")" \
  "zarnovel-host --app APP --data DIR --plain --stats --seconds 6 (start_ms, start_minus_hold_ms)"
if ! meets "$f6" 20 "<"; then
  note "Figure 6 misses its target by $(fmt "$(echo "$f6 - 20" | bc -l)" 1) ms: the game module was in" \
    "memory at $(fmt "$f6_loaded" 0) ms and the shell worked $(fmt "$f6_work" 1) ms inside frames up to the" \
    "game's start; the rest is waiting for answers and frames. \`zarnovel-host --timestamps\` shows" \
    "which console line each wait precedes."
fi
rm -rf "$work/data-boot"

# 1j, 1k. The host installing a package of 10,000 listed files on its first start
# (the sample game and 10,000 files of 1 KiB): its longest frame and its peak RSS.
say "figure 1j: the host with 10,000 listed files"
cp -r "$BUILD/game/hot/sample" "$work/build-many"
add_many_files "$work/build-many" 10000 1
publish "$work/build-many" p1-bench.7many
rm -rf "$work/build-many"
declare -a many_long=() many_rss=() many_start=()
clear_aside
for ((r = 0; r < RUNS; r++)); do
  [[ -e $work/data-many ]] && aside "$work/data-many"
  stats=$(host_stats "$work/data-many" p1-bench.7many "${ZV_BENCH_MANY_SECONDS:-15}")
  many_long+=("$(field_eq "$stats" longest_ms)")
  many_rss+=("$(field_eq "$stats" peak_rss_kib)")
  many_start+=("$(sed -nE 's/^start_ms=([0-9.]+).*/\1/p' <<<"$stats")")
  say "  run $((r + 1)): $(tr '\n' ' ' <<<"$stats")"
done
clear_aside
rm -rf "$work/data-many" "$work/tree/Android/p1/hot/p1-bench.7many"
f1j=$(maximum "${many_long[@]}")
f1k=$(fmt "$(echo "$(maximum "${many_rss[@]}") / 1024" | bc -l)" 1)
row 1j "Longest frame of zarnovel-host installing 10,000 listed files of 1 KiB on its first start, over the whole run of ${ZV_BENCH_MANY_SECONDS:-15} s: boot, install, the game's start and the game beyond it (highest of $RUNS runs; the game started at $(fmt "$(median "${many_start[@]}")" 0) ms)" \
  "**$(fmt "$f1j" 1) ms**" "< 10 ms" "$(ok "$f1j" 10 "<")" \
  "zarnovel-host --app APP --data EMPTY-DIR --plain --stats --seconds ${ZV_BENCH_MANY_SECONDS:-15} (longest_ms)"
boot_rss_mib=$(fmt "$(echo "$(maximum "${boot_rss[@]}") / 1024" | bc -l)" 1)
row 1k "Peak RSS of those runs (highest of $RUNS; the same host starting figure 6's installed package, with nothing to install: $boot_rss_mib MiB)" \
  "**$f1k MiB**" "< 24 MiB" "$(ok "$f1k" 24 "<")" \
  "zarnovel-host … (peak_rss_kib: VmHWM)"
if ! meets "$f1j" 10 "<" || ! meets "$f1k" 24 "<"; then
  note "Figure 1j or 1k misses its target: the host's longest frame was $(fmt "$f1j" 1) ms and its" \
    "peak RSS $f1k MiB with 10,000 listed files (the longest frame covers the whole run, so a" \
    "long frame before the manifest arrives or in the game counts too; \`--timestamps\` places it)." \
    "The host starting an installed package with nothing to install peaks at $boot_rss_mib MiB, so" \
    "$(fmt "$(echo "$f1k - $boot_rss_mib" | bc -l)" 1) MiB of the peak come with the install of 10,000 files."
fi

# 8. The room bridge's frame work at a table of eight, seven bots speaking in turn.
for path in platform engine; do
  say "figure 8: table of eight, $path audio"
  declare -a t_med=() t_p99=() t_long=()
  for ((r = 0; r < RUNS; r++)); do
    out=$("$BIN/zarnovel-bench-table" --path "$path" --seconds 10)
    say "  run $((r + 1)): $out"
    t_med+=("$(sed -E 's/.*median_us=([0-9.]+).*/\1/' <<<"$out")")
    t_p99+=("$(sed -E 's/.*p99_us=([0-9.]+).*/\1/' <<<"$out")")
    t_long+=("$(sed -E 's/.*longest_us=([0-9.]+).*/\1/' <<<"$out")")
  done
  f8=$(median "${t_med[@]}")
  [[ $path == platform ]] && n=8a label="platform audio (the SDK plays the voices)" ||
    n=8b label="engine audio (seven players fed by the bridge's streams)"
  row "$n" "Room bridge's main-thread work per frame, table of 8 (7 bots speaking in turn, 0.25 s each), $label" \
    "**$(fmt "$(echo "$f8 / 1000" | bc -l)" 3) ms** median (p99 $(fmt "$(median "${t_p99[@]}")" 0) µs, longest $(fmt "$(maximum "${t_long[@]}")" 0) µs)" \
    "< 0.5 ms median" "$(ok "$(echo "$f8 / 1000" | bc -l)" 0.5 "<")" \
    "zarnovel-bench-table --path $path --seconds 10"
done

# 9. The avatar catalog (5,000 entries) and a 4 MiB avatar upload's frames.
say "figure 9: avatar catalog and upload"
avatar_json=$("$BIN/zarnovel-bench-avatar" --benchmark_repetitions=$((RUNS * 3)) \
  --benchmark_report_aggregates_only=true --benchmark_format=json 2>/dev/null)
avatar_median() { # name: the median's real time in the benchmark's own unit
  jq -r --arg n "$1_median" '.benchmarks[] | select(.name == $n) | .real_time' <<<"$avatar_json"
}
parse_ms=$(avatar_median BM_CatalogParseAndSort)
row 9a "AvatarCatalog::Parse (read + sort) of 5,000 active entries (median of $((RUNS * 3)))" \
  "**$(fmt "$parse_ms" 1) ms**" "< 16 ms" "$(ok "$parse_ms" 16 "<")" \
  "zarnovel-bench-avatar --benchmark_filter=Parse"
for c in one_word two_words no_hit; do
  us=$(avatar_median "BM_CatalogSearch/$c")
  row "9b-$c" "AvatarCatalog::Search over those entries, $c (median of $((RUNS * 3)))" \
    "**$(fmt "$us" 0) µs**" "< 1 ms" "$(ok "$us" 1000 "<")" \
    "zarnovel-bench-avatar --benchmark_filter=Search"
done
upload_longest=$("$BIN/zarnovel-bench-avatar-upload" 12 | awk '$1 ~ /^[0-9]+$/ { print $5 }' | sort -n | tail -1)
row 9c "Longest frame while a picked 4 MiB photo uploads to a loopback server (worst of 12 runs)" \
  "**$(fmt "$upload_longest" 1) ms**" "< 20 ms" "$(ok "$upload_longest" 20 "<")" \
  "zarnovel-bench-avatar-upload 12"

# 10. Four remote 640x480 cameras at 30 pictures a second played into textures; and the
# host at the sample game's table (its own camera shown, the three bots' watched).
say "figure 10: four remote cameras into textures"
declare -a v_med=() v_p99=() v_long=() v_pps=() v_main=() v_all=() v_rss=()
for ((r = 0; r < RUNS; r++)); do
  out=$("$BIN/zarnovel-bench-video" --streams 4 --seconds 10)
  say "  run $((r + 1)): $out"
  v_med+=("$(field_eq "$out" median_us)")
  v_p99+=("$(field_eq "$out" p99_us)")
  v_long+=("$(field_eq "$out" longest_us)")
  v_pps+=("$(field_eq "$out" pictures_per_s)")
  v_main+=("$(field_eq "$out" main_allocs_per_picture)")
  v_all+=("$(field_eq "$out" all_allocs_per_picture)")
  v_rss+=("$(field_eq "$out" peak_rss_kib)")
done
f10=$(echo "$(median "${v_med[@]}") / 1000" | bc -l)
row 10a "Room bridge's main-thread work per frame, 4 remote 640x480 cameras at 30 pictures/s played into textures (60 frames/s)" \
  "**$(fmt "$f10" 3) ms** median (p99 $(fmt "$(median "${v_p99[@]}")" 0) µs, longest $(fmt "$(maximum "${v_long[@]}")" 0) µs; $(fmt "$(median "${v_pps[@]}")" 0) pictures/s delivered)" \
  "< 2 ms median" "$(ok "$f10" 2 "<")" "zarnovel-bench-video --streams 4 --seconds 10"
f10b=$(maximum "${v_main[@]}")
row 10b "Heap allocations on the main thread per delivered picture, same runs (highest of $RUNS; all threads: $(fmt "$(maximum "${v_all[@]}")" 3))" \
  "**$(fmt "$f10b" 3)**" "0" "$(ok "$f10b" 0)" "zarnovel-bench-video … (main_allocs_per_picture; operator new counted)"
row 10c "Peak RSS of that benchmark (highest of $RUNS)" "$(fmt "$(echo "$(maximum "${v_rss[@]}") / 1024" | bc -l)" 1) MiB" "—" "—" \
  "zarnovel-bench-video … (peak_rss_kib: VmHWM)"
# The host on a terminal (script(1) gives it one): t joins the table, q quits in order.
declare -a h_rss=()
for ((r = 0; r < RUNS; r++)); do
  rm -rf "$work/data-table"
  out=$({ sleep 4; printf t; sleep 12; printf q; sleep 4; } |
    script -qfec "$BIN/zarnovel-host --app $BUILD/sample-app --data $work/data-table --no-auth --stats --seconds 30" /dev/null 2>&1 | tr -d '\r' || true)
  if [[ $out != *"[Masa] trafik"* ]]; then
    echo "bench: the sample game did not sit at the table:" >&2
    tail -30 <<<"$out" >&2
    exit 1
  fi
  h_rss+=("$(grep -oE 'peak_rss_kib=[0-9]+' <<<"$out" | tail -1 | cut -d= -f2)")
  say "  host run $((r + 1)): peak_rss_kib=${h_rss[-1]}"
done
f10d=$(echo "$(maximum "${h_rss[@]}") / 1024" | bc -l)
row 10d "Peak RSS of zarnovel-host with the sample game at the table for 12 s (its camera published, 3 bots' 640x480 cameras watched; highest of $RUNS)" \
  "**$(fmt "$f10d" 1) MiB**" "< 80 MiB" "$(ok "$f10d" 80 "<")" \
  "zarnovel-host --app sample-app --data DIR --no-auth --stats (keys t, q; peak_rss_kib: VmHWM)"

# 11. The window: the table with four remote 640x480 cameras drawn with the software
# renderer at 60 frames a second, on a virtual display of this run's own; then the
# host in its window at the sample game's table.
say "figure 11: the window at the table"
exec 3<> <(:)
Xvfb -displayfd 3 -screen 0 1920x1080x24 -nolisten tcp >/dev/null 2>&1 &
xvfb_pid=$!
read -r -t 20 xvfb_display <&3 || { echo "bench: Xvfb did not start" >&2; exit 1; }
exec 3<&-
declare -a w_med=() w_p99=() w_cpu=() w_rss=() w_gl_med=() w_gl_cpu=()
for ((r = 0; r < RUNS; r++)); do
  out=$(DISPLAY=":$xvfb_display" "$BIN/zarnovel-bench-window" --seconds 10)
  say "  run $((r + 1)): $out"
  w_med+=("$(field_eq "$out" median_ms)")
  w_p99+=("$(field_eq "$out" p99_ms)")
  w_cpu+=("$(field_eq "$out" cpu_pct)")
  w_rss+=("$(field_eq "$out" peak_rss_kib)")
  # The same without the framebuffer hint: SDL's software path through the GL driver.
  out=$(DISPLAY=":$xvfb_display" SDL_FRAMEBUFFER_ACCELERATION=1 "$BIN/zarnovel-bench-window" --seconds 10)
  say "  run $((r + 1)) without the hint: $out"
  w_gl_med+=("$(field_eq "$out" median_ms)")
  w_gl_cpu+=("$(field_eq "$out" cpu_pct)")
done
f11=$(median "${w_med[@]}")
row 11a "Window's main-thread work per frame, the table with 4 remote 640x480 cameras (30 pictures/s each), texts, buttons and a clipped list, software renderer under Xvfb, 60 frames/s" \
  "**$(fmt "$f11" 2) ms** median (p99 $(fmt "$(median "${w_p99[@]}")" 1) ms; process CPU $(fmt "$(median "${w_cpu[@]}")" 0) % of one core; peak RSS $(fmt "$(echo "$(maximum "${w_rss[@]}") / 1024" | bc -l)" 1) MiB)" \
  "< 4 ms median" "$(ok "$f11" 4 "<")" "zarnovel-bench-window --seconds 10"
row 11b "The same with SDL_FRAMEBUFFER_ACCELERATION=1 (the framebuffer through the GL driver), for comparison" \
  "$(fmt "$(median "${w_gl_med[@]}")" 2) ms median, process CPU $(fmt "$(median "${w_gl_cpu[@]}")" 0) % of one core" "—" "—" \
  "SDL_FRAMEBUFFER_ACCELERATION=1 zarnovel-bench-window --seconds 10"
declare -a hw_rss=() hw_med=()
for ((r = 0; r < RUNS; r++)); do
  rm -rf "$work/data-window"
  out=$({ sleep 4; printf t; sleep 12; printf q; sleep 4; } |
    DISPLAY=":$xvfb_display" "$BIN/zarnovel-host" --app "$BUILD/sample-app" --data "$work/data-window" \
      --no-auth --window --stats --seconds 30 2>&1 || true)
  if [[ $out != *"[Masa] trafik"* ]]; then
    echo "bench: the sample game did not sit at the table in the window:" >&2
    tail -30 <<<"$out" >&2
    exit 1
  fi
  hw_rss+=("$(grep -oE 'peak_rss_kib=[0-9]+' <<<"$out" | tail -1 | cut -d= -f2)")
  hw_med+=("$(grep -oE 'median_ms=[0-9.]+' <<<"$out" | tail -1 | cut -d= -f2)")
  say "  host run $((r + 1)): peak_rss_kib=${hw_rss[-1]} median_ms=${hw_med[-1]}"
done
f11c=$(echo "$(maximum "${hw_rss[@]}") / 1024" | bc -l)
row 11c "Peak RSS of zarnovel-host in its window with the sample game at the table for 12 s (its camera and 3 bots' 640x480 cameras drawn; highest of $RUNS; whole-frame median $(fmt "$(median "${hw_med[@]}")" 2) ms over the run)" \
  "**$(fmt "$f11c" 1) MiB**" "< 80 MiB" "$(ok "$f11c" 80 "<")" \
  "zarnovel-host --app sample-app --data DIR --no-auth --window --stats (keys t, q; peak_rss_kib: VmHWM)"

# 12. The API server: the shell's batches of 20 events through HTTP into SQLite (8 and
# 32 devices sending at once), the store's own 1,000-row transactions, and the
# release-health summary with 10 million events stored.
say "figure 12: the API server over SQLite"
api_work="$work/api"
declare -a a_http8=() a_http32=() a_rows=()
for ((r = 0; r < RUNS; r++)); do
  out8=$("$BIN/zarnovel-bench-api" --dir "$api_work" --seconds 5 --clients 8 --events 1000)
  out32=$("$BIN/zarnovel-bench-api" --dir "$api_work" --seconds 5 --clients 32 --events 1000)
  say "  run $((r + 1)): $out8 / $out32"
  a_http8+=("$(field_eq "$out8" http_events_per_s)")
  a_http32+=("$(field_eq "$out32" http_events_per_s)")
  a_rows+=("$(field_eq "$out32" store_rows_per_s)")
done
out=$("$BIN/zarnovel-bench-api" --dir "$api_work" --seconds 2 --clients 8 --events 10000000)
say "  10 million events: $out"
f12a=$(median "${a_http32[@]}")
row 12a "Sustained ingest of the shell's 20-event batches over HTTP into SQLite, 32 devices at once (8 at once: $(fmt "$(median "${a_http8[@]}")" 0) events/s)" \
  "**$(fmt "$f12a" 0) events/s**" "≥ 50,000 events/s" "$(ok "$f12a" 50000 ">=")" \
  "zarnovel-bench-api --dir DIR --seconds 5 --clients 32 (http_events_per_s)"
row 12b "The SQLite store's own ingest, 1,000 rows a transaction, rollups included" \
  "$(fmt "$(median "${a_rows[@]}")" 0) rows/s" "—" "—" "zarnovel-bench-api … (store_rows_per_s)"
f12c=$(field_eq "$out" summary_ms_median)
row 12c "Release-health summary (every version's figures and the 48-hour chart) with 10 million events stored (median of 9; fill $(field_eq "$out" fill_s) s)" \
  "**$(fmt "$f12c" 2) ms**" "< 200 ms" "$(ok "$f12c" 200 "<")" \
  "zarnovel-bench-api --dir DIR --events 10000000 (summary_ms_median)"
rm -rf "$api_work"

# 13, 14. The three package shapes, made small enough to cross a slow link in
# seconds, on two links made by zarnovel-bench-link in front of nginx: each
# install ÷ its ideal (the bytes at the link's rate plus two round trips: the
# connection's handshake and the first request) and ÷ curl fetching the same
# files over one connection on the same link, interleaved, the order rotated.
say "figures 13 and 14: the slow links"
make_small_build "$work/build-link-a" 4 512 d%02d
publish "$work/build-link-a" p1-bench.8slowa
make_build "$work/build-link-b" 1 2
publish "$work/build-link-b" p1-bench.8slowb
make_small_build "$work/build-link-c" 0 0
add_many_files "$work/build-link-c" 64 32
publish "$work/build-link-c" p1-bench.8slowc
# Content: the sample game with 32 bundles of 64 KiB under the content label.
cp -r "$BUILD/game/hot/sample" "$work/build-link-d"
mkdir -p "$work/build-link-d/content"
add_many_files "$work/build-link-d/content" 32 64
publish "$work/build-link-d" p1-bench.8slowd
cp "$work/tree/Android/p1/content/catalog.json" "$work/catalog-8slowd.json"
rm -rf "$work/build-link-a" "$work/build-link-b" "$work/build-link-c" "$work/build-link-d"
content_bytes=$(jq '[.bundles[] | select(.location | test("^https?://")) | .size] | add' "$work/catalog-8slowd.json")
content_files() { # base: the bundles' addresses on that server, as figure 1's curl lists
  # Bundles are published under the base the app's content settings name.
  local from
  from=$(jq -r '.catalogs[0].remote' "$BUILD/sample-app/streaming/assetra/settings.json" | sed 's#/Android/.*##')
  jq -r --arg from "$from" \
    --arg to "$1" '.bundles[] | select(.location | startswith($from)) | .location
      | "url = \"\($to)\(.[($from | length):])\"\noutput = \"\(split("/") | last)\""' \
    "$work/catalog-8slowd.json" >"$work/curl-content.cfg"
  [[ -s $work/curl-content.cfg ]] || { echo "bench: no remote bundle in the content catalog" >&2; exit 1; }
}
link_content() { # seconds of the bulk content download, the catalog already current
  local line
  [[ -e $work/data-link ]] && aside "$work/data-link"
  line=$("$BIN/zarnovel-bench-content" --app "$work/app-link" --data "$work/data-link" \
    --manifest "$work/manifest-p1-bench.8slowd.json")
  [[ $(field "$line" result) == ok ]] || { echo "bench: content download failed: $line" >&2; exit 1; }
  field "$line" download_s
}
link_bytes() { jq '[.files[] | select(.path | startswith("hot/")) | .size] | add' "$work/manifest-$1.json"; }
link_curl() { # version: seconds of curl fetching the files over one connection
  local t0
  mkdir -p "$work/curl-out"
  t0=$(now)
  (cd "$work/curl-out" && curl -sS --fail --create-dirs -K "$work/curl-$1.cfg")
  elapsed "$t0"
  aside "$work/curl-out"
}
link_install() { # version: seconds of the install
  local line
  [[ -e $work/data-link ]] && aside "$work/data-link"
  line=$(INSTALL_APP=$work/app-link install_ok "$work/data-link" "$work/manifest-$1.json")
  field "$line" wall_s
}
# Interleaved rounds of one contestant against curl on the current link, the
# order rotated; one row. Keeps the medians in LINK_* for the section below.
declare -A LINK_Q LINK_SERIAL LINK_PER_FILE
link_figure() { # row-id what files bytes rtt-ms rate-mbit run-function curl-name label command
  local id=$1 what=$2 files=$3 bytes=$4 rtt=$5 rate=$6 run=$7 curl_name=$8 label=$9 cmd=${10} r i k
  local -a l_run=() l_curl=() l_q=() l_qi=() l_qs=()
  local ideal serial
  ideal=$(echo "scale=6; $bytes * 8 / ($rate * 1000000) + 2 * $rtt / 1000" | bc)
  serial=$(echo "scale=6; $bytes * 8 / ($rate * 1000000) + ($files + 1) * $rtt / 1000" | bc)
  clear_aside
  for ((r = 0; r < LINK_ROUNDS; r++)); do
    if ((r % 2)); then
      i=$("$run")
      k=$(link_curl "$curl_name")
    else
      k=$(link_curl "$curl_name")
      i=$("$run")
    fi
    l_run+=("$i") l_curl+=("$k")
    l_q+=("$(echo "scale=6; $i / $k" | bc)")
    l_qi+=("$(echo "scale=6; $i / $ideal" | bc)")
    l_qs+=("$(echo "scale=6; $i / $serial" | bc)")
    say "    $what round $((r + 1)): $(fmt "$i") s, curl $(fmt "$k") s"
  done
  clear_aside
  rm -rf "$work/data-link"
  local run_med curl_med
  run_med=$(median "${l_run[@]}") curl_med=$(median "${l_curl[@]}")
  LINK_Q[$id]=$(fmt "$(median "${l_q[@]}")")
  LINK_SERIAL[$id]=$(fmt "$(median "${l_qs[@]}")")
  LINK_PER_FILE[$id]=$(fmt "$(echo "($run_med - $curl_med) * 1000 / $files" | bc -l)" 1)
  row "$id" "$what over $label ÷ curl over one connection on the same link (median of $LINK_ROUNDS interleaved rounds)" \
    "**${LINK_Q[$id]}** ($(fmt "$run_med") s; curl $(fmt "$curl_med") s); ÷ ideal (bytes ÷ rate + 2 round trips = $(fmt "$ideal") s): $(fmt "$(median "${l_qi[@]}")"); ÷ one request at a time (bytes ÷ rate + $((files + 1)) round trips = $(fmt "$serial") s): ${LINK_SERIAL[$id]}" \
    "—" "—" "zarnovel-bench-link --rtt-ms $rtt --rate-mbit $rate --loss ${LINK_LOSS}; $cmd; curl -sS --fail -K urls.cfg"
}
link_install_a() { link_install p1-bench.8slowa; }
link_install_b() { link_install p1-bench.8slowb; }
link_install_c() { link_install p1-bench.8slowc; }
measure_link() { # figure rtt-ms rate-mbit loss label
  local fig=$1 rtt=$2 rate=$3 label=$5 c v
  LINK_LOSS=$4
  start_link "$rtt" "$rate" "$LINK_LOSS"
  make_app "$work/app-link" "$LINK_BASE"
  say "  link $label on $LINK_BASE"
  local -a ids=(a b c) shapes=("Full install of 4 × 512 KiB" "Full install of one file of 2 MiB" "Full install of 64 × 32 KiB")
  for ((c = 0; c < 3; c++)); do
    v=p1-bench.8slow${ids[c]}
    floor_files "$v" "$LINK_BASE"
    link_figure "$fig${ids[c]}" "${shapes[c]}" "$(grep -c '^url' "$work/curl-$v.cfg")" "$(link_bytes "$v")" \
      "$rtt" "$rate" "link_install_${ids[c]}" "$v" "$label" "zarnovel-bench-install …"
  done
  content_files "$LINK_BASE"
  link_figure "${fig}d" "Content download of 32 bundles × 64 KiB (the catalog already current)" \
    "$(grep -c '^url' "$work/curl-content.cfg")" "$content_bytes" "$rtt" "$rate" link_content content \
    "$label" "zarnovel-bench-content --app APP --data DIR --manifest manifest.json"
  stop_link
  say "  link $label carried: $(tail -1 "$work/link.out")"
}
measure_link 13 40 20 0 "a link of 40 ms round trip at 20 Mbit/s"
measure_link 14 150 4 0.01 "a link of 150 ms round trip at 4 Mbit/s with 1 % loss"
for v in p1-bench.8slowa p1-bench.8slowb p1-bench.8slowc p1-bench.8slowd; do rm -rf "$work/tree/Android/p1/hot/$v"; done

# 15. The Java bridge over JNI: calls, a proxy callback from a Java thread, the host's start.
say "figure 15: the Java bridge over JNI"
"$BIN/zarnovel-bench-jni" --benchmark_repetitions="$RUNS" --benchmark_report_aggregates_only=true \
  --benchmark_format=json >"$work/jni.json" 2>/dev/null
jni_ns() { jq -r --arg n "$1" '.benchmarks[] | select(.run_name == $n and .aggregate_name == "median") | .real_time' "$work/jni.json"; }
f15a=$(jni_ns BM_CachedStaticCall)
f15b=$(jni_ns BM_StringInAndOut)
f15c=$(jni_ns BM_ProxyCallbackFromAJavaThread/iterations:200000)
row 15a "A cached bridge call over JNI (Math.abs(int); median of $RUNS repetitions)" \
  "**$(fmt "$f15a" 0) ns**" "< 1000 ns" "$(ok "$f15a" 1000 "<")" "zarnovel-bench-jni --benchmark_filter=CachedStaticCall"
row 15b "A bridge call with a string in and out, through UTF-16 (Objects.toString)" \
  "$(fmt "$f15b" 0) ns" "—" "—" "zarnovel-bench-jni --benchmark_filter=StringInAndOut"
row 15c "A proxy callback from a Java thread, posted to the main thread's queue (200,000 calls)" \
  "**$(fmt "$f15c" 0) ns**" "< 2000 ns" "$(ok "$f15c" 2000 "<")" "zarnovel-bench-jni --benchmark_filter=ProxyCallback"
declare -a js_sim=() js_jvm=()
for ((r = 0; r < RUNS; r++)); do
  for side in sim jvm; do
    rm -rf "$work/data-java-$side"
    t0=$(now)
    "$BIN/zarnovel-host" --app "$BUILD/sample-app" --data "$work/data-java-$side" --no-auth \
      --java "$side" --frames 1 >/dev/null 2>&1
    if [[ $side == sim ]]; then js_sim+=("$(elapsed "$t0")"); else js_jvm+=("$(elapsed "$t0")"); fi
  done
done
f15d=$(echo "($(median "${js_jvm[@]}") - $(median "${js_sim[@]}")) * 1000" | bc -l)
row 15d "The host's start and one frame on the JVM backend less the same on the simulation" \
  "**$(fmt "$f15d" 0) ms** ($(fmt "$(median "${js_jvm[@]}")") s − $(fmt "$(median "${js_sim[@]}")") s)" \
  "< 50 ms" "$(ok "$f15d" 50 "<")" "zarnovel-host --app sample-app --data DIR --no-auth --java jvm|sim --frames 1"
meets "$f15d" 50 "<" || note "Figure 13d: most of it is the JVM's own start (time \`java -version\` on this machine to compare); the bridge's first lookups come on top."

total_s=$(elapsed "$start_all")

# ---------------------------------------------------------------- the table
{
  echo "# Performance figures"
  echo
  echo "Written by \`./zv bench\` (bench/run.sh); do not edit by hand. A ratio compares two"
  echo "programs measured side by side in the same run; a value is the median of $RUNS runs"
  echo "unless its row says otherwise. The install figures (1, 2, 4, 5a) take $ROUNDS rounds, each round"
  echo "running both sides with their order swapped every round; a finished run's folder is renamed"
  echo "aside and deleted once the rounds are over, outside any timed part. Packages are random bytes published with zarnovel-pack"
  echo "and served by nginx on loopback; the installer runs in the desktop engine at $fps frames"
  echo "a second (the rate the boot scene picks for this display) and syncs what it installs."
  echo
  echo "- Date: $(date -u +%Y-%m-%dT%H:%M:%SZ)"
  echo "- Machine: $(nproc) cores, $(grep -m1 'model name' /proc/cpuinfo | cut -d: -f2 | sed 's/^ //'), $(awk '/MemTotal/ { printf "%.0f GiB", $2 / 1048576 }' /proc/meminfo) memory, Linux $(uname -r), $(findmnt -n -o FSTYPE -T "$work" 2>/dev/null || echo '?') disk"
  echo "- Build: $(basename "$BUILD") (bench preset, -O2); the whole run took $(fmt "$total_s" 0) s"
  echo "- Load average (1, 5, 15 min) at the start: $load_start; at the end: $(cut -d' ' -f1-3 /proc/loadavg)"
  echo "  (the machine is shared: other builds and test runs go on beside the bench and weigh on single runs)"
  echo
  echo "| # | Figure | Measured | Target | Met | Command |"
  echo "|---|---|---|---|---|---|"
  printf '%s\n' "${ROWS[@]}" | sort -t $'\t' -k1,1V | cut -f2-
  echo
  echo "## On a slow link (figures 13 and 14)"
  echo
  echo "- The links are made by \`zarnovel-bench-link\` (bench/slow_link.cpp), a TCP proxy on loopback"
  echo "  in front of the same nginx: every packet of 1,448 bytes waits for the wire at the link's rate"
  echo "  (each direction one wire, shared by all connections) and then half the round trip; a new"
  echo "  connection's first bytes wait one round trip more (its handshake); a lost packet is sent again"
  echo "  a round trip later and holds back what follows it. TCP's slow start and the window's halving"
  echo "  after a loss are not modelled, so every contestant is flattered alike."
  echo "- Files are asked for one at a time by the installer (in order, by design) and by curl over one"
  echo "  connection alike, so each pays a round trip per file: the ideal (bytes ÷ rate + 2 round"
  echo "  trips) is out of reach for both once the files are many, and \"one request at a time\""
  echo "  (bytes ÷ rate + one round trip per file + the handshake) is the floor a serial fetch can reach:"
  echo "  64 files of 32 KiB come out at ${LINK_SERIAL[13c]} (13c) and ${LINK_SERIAL[14c]} (14c) of it, one large file at"
  echo "  ${LINK_SERIAL[13b]} (13b) and ${LINK_SERIAL[14b]} (14b)."
  echo "- Against curl on the same link the installer is at ${LINK_Q[13a]}, ${LINK_Q[13b]} and ${LINK_Q[13c]} (40 ms) and ${LINK_Q[14a]},"
  echo "  ${LINK_Q[14b]} and ${LINK_Q[14c]} (150 ms, 1 % loss) for the three shapes; with 64 small files its time"
  echo "  beyond curl's comes to ${LINK_PER_FILE[13c]} ms and ${LINK_PER_FILE[14c]} ms a file, which includes making the"
  echo "  files durable (curl syncs nothing) and the installer's per-file steps, tied to frames of 1/$fps s."
  echo "- The content download, against curl fetching the same bundles over one connection: ${LINK_Q[13d]} (40 ms)"
  echo "  and ${LINK_Q[14d]} (150 ms), and ${LINK_SERIAL[13d]} and ${LINK_SERIAL[14d]} of one request at a time:"
  echo "  it fetches its bundles one after another, so a round trip per bundle is still paid; it is not"
  echo "  bound by the installer's order, and several requests in flight would take that round trip"
  echo "  off all but the first bundle on a link where the round trip, not the rate, is what costs."
  echo "- The machine is shared with other builds and test runs (load average above): the rows beside"
  echo "  their own floor are interleaved rounds for that reason, and a single run is noisy."
  if ((${#NOTES[@]})); then
    echo
    echo "## Why a figure misses its target, and what would fix it"
    echo
    printf '%s\n' "${NOTES[@]}"
  fi
} >"$work/README.md"
cp "$work/README.md" "$ROOT/bench/README.md"
say "wrote bench/README.md in $(fmt "$total_s" 0) s"
cat "$ROOT/bench/README.md"
