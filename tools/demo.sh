#!/usr/bin/env bash
# The update demo (./zv demo), in two acts, over one fresh data folder:
#   1. the sample game with 40 MiB of media, published with the development key
#      and served by nginx at a limited rate: the host boots its embedded build,
#      finds the package, and the loading screen shows it arrive and install;
#   2. a newer version whose game crashes as it starts: the host installs it, it
#      takes the process down, the next start counts the crash, and the start
#      after two such crashes blacklists it and rolls back to the build that
#      came with the app.
# On a terminal the host draws its live loading screen (keys work: h support,
# q quit); elsewhere it writes plain lines. Ctrl-C (or q) ends the demo. A
# summary, fitted to 80 columns, explains the figures.
#   tools/demo.sh [--keep] [--rate RATE] [--media MIB]
# ZV_BUILD_DIR names another build folder (default: build).
set -euo pipefail
cd "$(dirname "$0")/.."
ROOT=$(pwd)
BUILD=${ZV_BUILD_DIR:-$ROOT/build}
PACK=$BUILD/bin/zarnovel-pack
HOST=$BUILD/bin/zarnovel-host
NGINX=$(command -v nginx || echo /usr/sbin/nginx)
# The sign-in emulator ./zv setup installs; the host starts it as ./zv run does.
EMULATOR_CLI="$ROOT/.tools/firebase/node_modules/.bin/firebase"
keep=false
rate=10m
media_mib=40
usage() { echo "usage: tools/demo.sh [--keep] [--rate RATE (nginx limit_rate, e.g. 10m)] [--media MIB]" >&2; exit 2; }
while (($#)); do
  case "$1" in
    --keep) keep=true ;;
    --rate) [[ ${2:-} =~ ^[0-9]+[km]?$ ]] || usage; rate=$2; shift ;;
    --media) [[ ${2:-} =~ ^[1-9][0-9]*$ ]] || usage; media_mib=$2; shift ;;
    *) usage ;;
  esac
  shift
done
for f in "$PACK" "$HOST" "$NGINX" "$BUILD/game/hot/sample/Zarnovel.Game.dll.bytes" \
  "$BUILD/game/hot/broken_crash/Zarnovel.Game.dll.bytes" "$BUILD/sample-app/app.json"; do
  [[ -e $f ]] || { echo "demo: $f is missing; run ./zv demo (it builds what the demo needs)" >&2; exit 1; }
done

# Bold headings on a terminal that wants colour; plain text anywhere else.
if [[ -t 1 && -z ${NO_COLOR:-} ]]; then bold=$'\033[1m' plain=$'\033[0m'; else bold="" plain=""; fi
say() { printf '%sdemo:%s %s\n' "$bold" "$plain" "$*"; }

work=$(mktemp -d "${TMPDIR:-/tmp}/zarnovel-demo.XXXXXX")
# What the programs make in the temporary folder goes in the demo's: the
# sign-in emulator a host starts works there, and a host that crashes (act 2)
# cannot stop its emulator, so the clean-up finds it there.
mkdir -p "$work/tmp"
export TMPDIR="$work/tmp"
pids=()
# Ctrl-C reaches the host (which stops in order) and, without a terminal of
# the host's own, this script too: either way the demo ends after that host.
interrupted=false
in_host=false
trap 'if $in_host; then interrupted=true; else echo; say "stopped"; exit 130; fi' INT
cleanup() {
  for p in "${pids[@]}"; do kill "$p" 2>/dev/null || true; done
  # Emulators left by crashed hosts: the processes working in the demo's folder.
  for d in /proc/[0-9]*; do
    [[ $(readlink "$d/cwd" 2>/dev/null) == "$work"/* ]] && kill -TERM "${d#/proc/}" 2>/dev/null
  done
  wait 2>/dev/null || true
  if $keep; then echo "demo: files kept in $work"; else rm -rf "$work"; fi
}
trap cleanup EXIT

# A game build folder: the hot-update root of a game variant plus the media.
make_build() {
  local variant=$1 dir=$2
  cp -r "$BUILD/game/hot/$variant" "$dir"
  cp "$work/media.bin" "$dir/media.bin"
  mkdir -p "$dir/content"
  printf 'Zarnovel demo content (%s)\n' "$variant" >"$dir/content/ortak.bin"
}

publish() {
  local dir=$1 version=$2
  "$PACK" publish --key "$ROOT/keys/dev/private.pem" --build "$dir" --version "$version" \
    --out "$work/tree" >"$work/publish-$version.log"
  "$PACK" verify --pubkey "$(cat "$ROOT/keys/dev/public.b64")" "$work/tree" | tail -1 | sed 's/^/      /'
}

# Runs the host over the demo's app and data folders in the foreground (keys
# reach it); a watcher stops it, as a closed window would, a moment after
# `pattern` shows in `file`, and leaves $work/host.stopped. Its exit code is the host's.
run_host() {
  local log=$1 file=$2 pattern=$3
  : >"$log"
  rm -f "$work/host.pid" "$work/host.stopped"
  (
    for _ in $(seq 1 900); do
      if grep -q -- "$pattern" "$file" 2>/dev/null; then
        sleep 1
        : >"$work/host.stopped"
        [[ -s $work/host.pid ]] && kill -TERM "$(cat "$work/host.pid")" 2>/dev/null
        exit 0
      fi
      sleep 0.1
    done
  ) &
  local watcher=$! rc=0
  local args=(--app "$work/app" --data "$work/data" --seconds 120 --stats)
  [[ -x $EMULATOR_CLI ]] && args+=(--auth-emulator "$EMULATOR_CLI")
  in_host=true
  if [[ -t 0 && -t 1 ]]; then
    # A terminal of its own that is also recorded: the live screen, and a log to read.
    script -qefc "echo \$\$ >$(printf %q "$work/host.pid"); exec $(printf '%q ' "$HOST" "${args[@]}")" \
      "$log" || rc=$?
  else
    # (The group's stderr is the shell's own: its note on a crashed job goes.)
    { (echo "$BASHPID" >"$work/host.pid"; exec "$HOST" "${args[@]}") 2>&1 | tee "$log"; } 2>/dev/null ||
      rc=$?
  fi
  in_host=false
  kill "$watcher" 2>/dev/null || true
  wait "$watcher" 2>/dev/null || true
  return "$rc"
}

# A host that ended cleanly without the watcher was ended by the user (Ctrl-C
# or q): the demo ends with it.
stop_if_user_ended() {
  local rc=$1
  if $interrupted || [[ $rc == 0 && ! -e $work/host.stopped ]]; then
    echo
    say "stopped"
    exit 130
  fi
}

# What the host printed, as lines: without the live screen's escape codes and
# without the live line a console line was written over.
console_lines() {
  sed -e 's/\x1b\[[0-9;?]*[A-Za-z]//g' "$@" | awk -F'\r' '{ print $NF }'
}

# Lines cut to 80 columns (characters, not bytes), with "…" where one was cut.
fit() {
  local LC_ALL=C.UTF-8 line
  while IFS= read -r line; do
    if ((${#line} > 80)); then line="${line:0:79}…"; fi
    printf '%s\n' "$line"
  done
}

# The figure after `key=` on the host's --stats lines.
stat() { tr -d '\r' <"$1" | grep -oE "(^| )$2=[^ ]*" | tail -1 | cut -d= -f2; }

# --- Setting up: a tree, a rate-limited package server, the API, the app -------------
stamp=$(date -u +%Y%m%d.%H%M%S)
good="p1-demo.$stamp.1"
broken="p1-demo.$stamp.2"
head -c "$((media_mib * 1024 * 1024))" /dev/urandom >"$work/media.bin"
make_build sample "$work/build-good"
make_build broken_crash "$work/build-broken"

say "act 1: publishing $good (the sample game and $media_mib MiB of media) with the development key"
publish "$work/build-good" "$good"

# The API (telemetry, support) from zarnovel-pack; it prints what it receives.
"$PACK" serve "$work/tree" --port 0 --api --secret "demo-$RANDOM$RANDOM" >"$work/api.log" 2>&1 &
pids+=($!)
api_port=""
for _ in $(seq 1 100); do
  api_port=$(sed -n 's|^serving .* at http://127.0.0.1:\([0-9]*\)/paket.*|\1|p' "$work/api.log")
  [[ -n $api_port ]] && break
  sleep 0.05
done
[[ -n $api_port ]] || { cat "$work/api.log" >&2; echo "demo: the API server did not start" >&2; exit 1; }

# The packages from nginx, each connection held to $rate per second, so the
# download takes long enough to watch. A taken port makes nginx exit: try another.
mkdir -p "$work/nginx/temp"
port=""
for _ in $(seq 1 20); do
  try=$((20000 + RANDOM % 40000))
  cat >"$work/nginx/nginx.conf" <<EOF
daemon off;
master_process off;
worker_processes 1;
pid $work/nginx/nginx.pid;
error_log $work/nginx/error.log warn;
events { worker_connections 64; }
http {
  log_format timed '\$request_uri \$status \$body_bytes_sent \$request_time';
  access_log $work/nginx/access.log timed;
  client_body_temp_path $work/nginx/temp/body;
  proxy_temp_path $work/nginx/temp/proxy;
  fastcgi_temp_path $work/nginx/temp/fastcgi;
  uwsgi_temp_path $work/nginx/temp/uwsgi;
  scgi_temp_path $work/nginx/temp/scgi;
  default_type application/octet-stream;
  server {
    listen 127.0.0.1:$try;
    location /paket/ { alias $work/tree/; limit_rate $rate; }
  }
}
EOF
  "$NGINX" -p "$work/nginx" -c "$work/nginx/nginx.conf" -e "$work/nginx/error.log" 2>>"$work/nginx/error.log" &
  nginx_pid=$!
  for _ in $(seq 1 50); do
    if ! kill -0 "$nginx_pid" 2>/dev/null; then break; fi
    if curl -s -o /dev/null "http://127.0.0.1:$try/paket/"; then port=$try; break; fi
    sleep 0.05
  done
  if [[ -n $port ]]; then pids+=("$nginx_pid"); break; fi
  kill "$nginx_pid" 2>/dev/null || true
done
[[ -n $port ]] || { cat "$work/nginx/error.log" >&2; echo "demo: nginx did not start" >&2; exit 1; }
say "packages: http://127.0.0.1:$port/paket (nginx, limit_rate $rate); API: http://127.0.0.1:$api_port/api"

cp -r "$BUILD/sample-app" "$work/app"
config="$work/app/resources/AppConfig.json"
sed -E -i \
  -e "s#(\"paketBaseUrl\"[[:space:]]*:[[:space:]]*)\"[^\"]*\"#\1\"http://127.0.0.1:$port/paket\"#" \
  -e "s#(\"apiBaseUrl\"[[:space:]]*:[[:space:]]*)\"[^\"]*\"#\1\"http://127.0.0.1:$api_port/api\"#" \
  "$config"
grep -q "127.0.0.1:$port/paket" "$config" || { echo "demo: could not rewrite $config" >&2; exit 1; }

# --- Act 1: the update ----------------------------------------------------------------
say "starting the host over a fresh data folder: it boots the embedded build and finds $good"
sleep 1
act1=ok
rc=0
run_host "$work/host-1.log" "$work/api.log" "olay heartbeat surum=$good" || rc=$?
stop_if_user_ended "$rc"
[[ $rc == 0 ]] || act1=failed
echo
grep -q "olay heartbeat surum=$good" "$work/api.log" || act1=failed
say "act 1: $good $([[ $act1 == ok ]] && echo "installed, started and reported in" || echo "did NOT report in")"

# --- Act 2: a broken update and the rollback ------------------------------------------
say "act 2: publishing $broken, whose game crashes as it starts"
publish "$work/build-broken" "$broken"
sleep 1
crashes=0
rolled_back=false
for run in 1 2 3 4; do
  say "start $run of the host"
  rc=0
  run_host "$work/host-2.$run.log" "$work/host-2.$run.log" "\[Zarnovel.Game\] başladı" || rc=$?
  stop_if_user_ended "$rc"
  echo
  if grep -q "\[Zarnovel.Game\] çöküyor" "$work/host-2.$run.log"; then
    crashes=$((crashes + 1))
    say "the game of $broken took the process down (exit code $rc)"
    continue
  fi
  if grep -q "KARA LİSTEYE alındı" "$work/host-2.$run.log" &&
    grep -q "\[Zarnovel.Game\] başladı: paket embedded" "$work/host-2.$run.log"; then
    rolled_back=true
  fi
  break
done

# --- What happened --------------------------------------------------------------------
echo
say "summary"
{
  media_line=$(grep "/media.bin 200 " "$work/nginx/access.log" | head -1 || true)
  if [[ -n $media_line ]]; then
    read -r _ _ bytes seconds <<<"$media_line"
    speed=$(echo "scale=1; $bytes / 1048576 / $seconds" | bc 2>/dev/null || true)
    printf '  download:  media.bin, %s MiB in %s s = %s MiB/s (nginx: %s/s)\n' \
      "$(echo "scale=1; $bytes / 1048576" | bc 2>/dev/null || echo "?")" "$seconds" \
      "${speed:-?}" "$rate"
  fi
  printf '  act 1:     embedded → %s: %s\n' "$good" "$act1"
  console_lines "$work/host-1.log" | grep -E '\[PaketKurulum\] .* kuruldu|\[Zarnovel.Game\] başladı' |
    sed 's/^/    /' || true
  printf '  act 2:     %s crashed at %d start(s);\n' "$broken" "$crashes"
  printf '             rolled back to the embedded build: %s\n' "$rolled_back"
  console_lines "$work"/host-2.*.log | grep -E 'KARA LİSTEYE|\[Zarnovel.Game\] başladı' |
    sed 's/^/    /' || true
  grep -o 'olay [^ ]* surum=[^ ]*' "$work/api.log" | cut -d' ' -f2 | uniq -c |
    awk '{ printf "%s%s×%s", (NR > 1 ? ", " : ""), $2, $1 } END { print "" }' | fmt -w 66 |
    sed -e '1s/^/  telemetry: /' -e '2,$s/^/             /' 
  cat <<EOF
  act 1 figures (the host's --stats):
    start_ms=$(stat "$work/host-1.log" start_ms): from the host's start to the game's Start,
      the download and install included
    hold_ms=$(stat "$work/host-1.log" hold_ms): of that, the loading screen's least showing time
    median_ms=$(stat "$work/host-1.log" median_ms) p99_ms=$(stat "$work/host-1.log" p99_ms) longest_ms=$(stat "$work/host-1.log" longest_ms)
      the work inside one frame (not the wait for the next): median, 99th
      percentile, slowest; a frame at 60 fps has 16.7 ms, so above that the
      player sees it late
  The rollback: a downloaded version whose start never reaches the game's first
  scene is counted; at two such starts it is blacklisted and the app's own build
  runs, and that version is never downloaded again. Nothing of the player's is
  lost.
EOF
} | fit
[[ $act1 == ok && $rolled_back == true ]]
