#!/usr/bin/env bash
# One file of 256 MiB installed from nginx, against each stage of that install
# measured alone in the same round: receiving it over one connection into
# /dev/null (curl), its SHA-256 (openssl dgst), and writing and syncing it (dd
# conv=fsync from the page cache). The install overlaps the three, so its time
# should stay near the slowest of them.
#
# Prints one line a round and then the medians and the install ÷ slowest stage.
# The contestants take turns in a rotated order; the previous install is moved
# aside and removed before the timed part.
#
# Environment: ZV_BENCH_BUILD (default build-bench), ROUNDS (default 5),
# MIB (default 256). Needs nginx, curl, openssl, jq, bc.
set -euo pipefail
cd "$(dirname "$0")/.."
ROOT=$(pwd)
BIN=$ROOT/${ZV_BENCH_BUILD:-build-bench}/bin
KEY=$ROOT/keys/dev/private.pem
ROUNDS=${ROUNDS:-5}
MIB=${MIB:-256}
for tool in "$BIN/zarnovel-pack" "$BIN/zarnovel-bench-install"; do
  [[ -x $tool ]] || { echo "stage_overlap: $tool is missing; build the bench preset first" >&2; exit 1; }
done

work=$(mktemp -d /tmp/zv-overlap.XXXXXX)
ng=""
cleanup() {
  [[ -n $ng ]] && { kill "$ng" 2>/dev/null || true; wait "$ng" 2>/dev/null || true; }
  rm -rf "$work"
}
trap cleanup EXIT

mkdir -p "$work/build" "$work/tree" "$work/nginx/temp"
cp -r "$ROOT/${ZV_BENCH_BUILD:-build-bench}/game/hot/sample/." "$work/build/"
head -c $((MIB << 20)) /dev/urandom >"$work/build/big.bin"
"$BIN/zarnovel-pack" publish --key "$KEY" --build "$work/build" --version p1-overlap.1 \
  --out "$work/tree" >"$work/publish.log" 2>&1

# nginx on a loopback port of its own: another try on a port that is taken.
for _ in 1 2 3 4 5; do
  port=$((20000 + RANDOM % 40000))
  cat >"$work/nginx/nginx.conf" <<CONF
daemon off; master_process off; worker_processes 1; pid $work/nginx/nginx.pid;
error_log $work/nginx/error.log warn;
events { worker_connections 64; }
http { access_log off; sendfile on; keepalive_requests 100000;
  client_body_temp_path $work/nginx/temp/b; proxy_temp_path $work/nginx/temp/p;
  fastcgi_temp_path $work/nginx/temp/f; uwsgi_temp_path $work/nginx/temp/u;
  scgi_temp_path $work/nginx/temp/s;
  server { listen 127.0.0.1:$port; location /paket/ { alias $work/tree/; } } }
CONF
  /usr/sbin/nginx -p "$work/nginx" -c "$work/nginx/nginx.conf" -e "$work/nginx/error.log" 2>/dev/null &
  ng=$!
  for _ in $(seq 100); do
    curl -s -o /dev/null "http://127.0.0.1:$port/" && break 2
    kill -0 "$ng" 2>/dev/null || break
    sleep 0.05
  done
  wait "$ng" 2>/dev/null || true
  ng=""
done
[[ -n $ng ]] || { echo "stage_overlap: nginx did not start" >&2; exit 1; }

cp -r "$ROOT/sample-app" "$work/app"
sed -E -i -e "s#(\"paketBaseUrl\"[[:space:]]*:[[:space:]]*)\"[^\"]*\"#\1\"http://127.0.0.1:$port/paket\"#" \
  "$work/app/resources/AppConfig.json"
manifest=$work/tree/Android/p1/manifest.json
file=$(find "$work/tree" -name big.bin | head -1)
url=http://127.0.0.1:$port/paket/${file#"$work"/tree/}

seconds() {
  local start end
  start=$(date +%s.%N)
  "$@" >/dev/null 2>&1
  end=$(date +%s.%N)
  echo "$end - $start" | bc -l
}
receive() { seconds curl -sS --fail -o /dev/null "$url"; }
digest() { seconds openssl dgst -sha256 "$file"; }
store() {
  seconds dd if="$file" of="$work/out.bin" bs=1M conv=fsync
  rm -f "$work/out.bin"
}
install() {
  [[ -d $work/data ]] && mv "$work/data" "$work/data.old"
  rm -rf "$work/data.old"
  local line
  line=$("$BIN/zarnovel-bench-install" --app "$work/app" --data "$work/data" --manifest "$manifest")
  [[ $(jq -r .result <<<"$line") == Tamam ]] || { echo "stage_overlap: install failed: $line" >&2; exit 1; }
  jq -r .wall_s <<<"$line"
}

median() { printf '%s\n' "$@" | sort -g | awk '{v[NR]=$1} END{print (NR%2) ? v[(NR+1)/2] : (v[NR/2]+v[NR/2+1])/2}'; }

names=(receive digest store install)
declare -A got=()
for ((r = 0; r < ROUNDS; r++)); do
  declare -A t=()
  for ((k = 0; k < ${#names[@]}; k++)); do
    name=${names[$(((k + r) % ${#names[@]}))]}
    t[$name]=$($name)
    got[$name]+="${t[$name]} "
  done
  slowest=$(printf '%s\n' "${t[receive]}" "${t[digest]}" "${t[store]}" | sort -g | tail -1)
  printf 'round %d: receive %.3f s, sha256 %.3f s, write+sync %.3f s, install %.3f s (÷ slowest stage %.2f)\n' \
    "$r" "${t[receive]}" "${t[digest]}" "${t[store]}" "${t[install]}" "$(echo "${t[install]} / $slowest" | bc -l)"
  unset t
done
# shellcheck disable=SC2086
{
  mr=$(median ${got[receive]}) md=$(median ${got[digest]}) ms=$(median ${got[store]})
  mi=$(median ${got[install]})
}
slowest=$(printf '%s\n' "$mr" "$md" "$ms" | sort -g | tail -1)
printf 'medians of %d rounds: receive %.3f s, sha256 %.3f s, write+sync %.3f s, install %.3f s; install ÷ slowest stage %.2f\n' \
  "$ROUNDS" "$mr" "$md" "$ms" "$mi" "$(echo "$mi / $slowest" | bc -l)"
