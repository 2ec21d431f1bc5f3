#!/usr/bin/env bash
# The update demo (./zv demo): publishes the sample game as a newer package with
# the development key, serves it and the API locally with zarnovel-pack, and runs
# the desktop host over a fresh data folder. The host boots its embedded build,
# finds the newer package, installs and starts it; its console lines show as they
# come, then a summary of what happened.
#   tools/demo.sh [--keep] [--seconds N]
# ZV_BUILD_DIR names another build folder (default: build).
set -euo pipefail
cd "$(dirname "$0")/.."
ROOT=$(pwd)
BUILD=${ZV_BUILD_DIR:-$ROOT/build}
PACK=$BUILD/bin/zarnovel-pack
HOST=$BUILD/bin/zarnovel-host
keep=false
seconds=25
while (($#)); do
  case "$1" in
    --keep) keep=true ;;
    --seconds) seconds=$2; shift ;;
    *) echo "demo: unknown option $1" >&2; exit 2 ;;
  esac
  shift
done
for f in "$PACK" "$HOST" "$BUILD/game/hot/sample/Zarnovel.Game.dll.bytes" "$BUILD/sample-app/app.json"; do
  [[ -e $f ]] || { echo "demo: $f is missing; run ./zv build first" >&2; exit 1; }
done

work=$(mktemp -d "${TMPDIR:-/tmp}/zarnovel-demo.XXXXXX")
server_pid=""
host_pid=""
cleanup() {
  [[ -n $host_pid ]] && kill "$host_pid" 2>/dev/null || true
  [[ -n $server_pid ]] && kill "$server_pid" 2>/dev/null || true
  wait 2>/dev/null || true
  if $keep; then echo "demo: files kept in $work"; else rm -rf "$work"; fi
}
trap cleanup EXIT
say() { printf '\033[1mdemo:\033[0m %s\n' "$*"; }

# 1. The game build to publish: the sample game's code and one content bundle.
cp -r "$BUILD/game/hot/sample" "$work/build"
mkdir -p "$work/build/content"
printf 'Zarnovel demo content, published %s\n' "$(date -u +%FT%TZ)" >"$work/build/content/ortak.bin"
version="p1-demo.$(date -u +%Y%m%d.%H%M%S)"
say "publishing $version with the development key"
"$PACK" publish --key "$ROOT/keys/dev/private.pem" --build "$work/build" --version "$version" \
  --out "$work/tree"
"$PACK" verify --pubkey "$(cat "$ROOT/keys/dev/public.b64")" "$work/tree" | tail -1

# 2. Serve the tree and the API on a free port.
"$PACK" serve "$work/tree" --port 0 --api --secret "demo-$RANDOM$RANDOM" >"$work/server.log" 2>&1 &
server_pid=$!
port=""
for _ in $(seq 1 100); do
  port=$(sed -n 's|^serving .* at http://127.0.0.1:\([0-9]*\)/paket.*|\1|p' "$work/server.log")
  [[ -n $port ]] && break
  kill -0 "$server_pid" 2>/dev/null || { cat "$work/server.log" >&2; exit 1; }
  sleep 0.05
done
[[ -n $port ]] || { echo "demo: the server did not start" >&2; exit 1; }
say "serving on http://127.0.0.1:$port (packages under /paket, API under /api)"

# 3. The installed app, pointed at the local server.
cp -r "$BUILD/sample-app" "$work/app"
config="$work/app/resources/AppConfig.json"
sed -E -i \
  -e "s#(\"paketBaseUrl\"[[:space:]]*:[[:space:]]*)\"[^\"]*\"#\1\"http://127.0.0.1:$port/paket\"#" \
  -e "s#(\"apiBaseUrl\"[[:space:]]*:[[:space:]]*)\"[^\"]*\"#\1\"http://127.0.0.1:$port/api\"#" \
  "$config"
grep -q "127.0.0.1:$port/paket" "$config" || { echo "demo: could not rewrite $config" >&2; exit 1; }

# 4. The host over a fresh data folder, until the started package reports in.
say "starting the host (embedded build: $(cat "$work/app/app.json" | sed -n 's/.*"versionName": *"\([^"]*\)".*/\1/p'))"
start=$(date +%s.%N)
"$HOST" --app "$work/app" --data "$work/data" --seconds "$seconds" --stats > >(tee "$work/host.log") 2>&1 &
host_pid=$!
outcome="the host ended before the package reported in"
while kill -0 "$host_pid" 2>/dev/null; do
  if grep -q "olay heartbeat surum=$version" "$work/server.log"; then
    outcome="the package $version started and reported in"
    sleep 0.5
    kill -INT "$host_pid" 2>/dev/null || true
    break
  fi
  sleep 0.2
done
wait "$host_pid" 2>/dev/null || true
host_pid=""
elapsed=$(echo "$(date +%s.%N) - $start" | bc)
sleep 0.3

# 5. Summary.
echo
say "summary"
files=$(grep -c '"sha256"' "$work/tree/Android/p1/manifest.json" || true)
installed=$(sed -n 's/.*"version":"\([^"]*\)".*/\1/p' "$work/data/paket/p1/active/tamam.json" 2>/dev/null || true)
printf '  versions:   embedded → %s (installed: %s)\n' "$version" "${installed:-none}"
printf '  files:      %s in the manifest\n' "$files"
grep -h -E '\[PaketKurulum\] .* kuruldu|\[Zarnovel.Game\] başladı' "$work/host.log" | sed 's/^/  host:       /' || true
printf '  time:       %.1f s from host start\n' "$elapsed"
printf '  telemetry:  %s\n' "$(grep -o 'olay [^ ]*' "$work/server.log" | cut -d' ' -f2 | tr '\n' ' ')"
printf '  outcome:    %s\n' "$outcome"
[[ $outcome == *"reported in"* && $outcome != *"before"* ]]
