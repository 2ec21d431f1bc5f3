#!/usr/bin/env bash
# Writes PNGs of the host's window into DIR: the loading screen (progress, and
# an error with its retry and store buttons), the support screen (its menu and
# the answer-code entry), the running sample game and the table with four
# cameras. Without a display it starts a virtual one (Xvfb) for the run.
# Keys reach the host on its standard input, as a developer types them.
set -euo pipefail
ROOT=$(cd "$(dirname "$0")/.." && pwd)
out=${1:?usage: tools/shots.sh DIR}
mkdir -p "$out"
out=$(cd "$out" && pwd)
host="$ROOT/build/bin/zarnovel-host"
work=$(mktemp -d)
xvfb=""
cleanup() {
  [[ -n $xvfb ]] && kill "$xvfb" 2>/dev/null && wait "$xvfb" 2>/dev/null
  rm -rf "$work"
}
trap cleanup EXIT

if [[ -z ${DISPLAY:-} ]]; then
  exec 3<> <(:)
  Xvfb -displayfd 3 -screen 0 1920x1080x24 -nolisten tcp >/dev/null 2>&1 &
  xvfb=$!
  read -r -t 20 number <&3 || { echo "shots: Xvfb did not start" >&2; exit 1; }
  export DISPLAY=":$number"
fi

# The sample app, and a copy whose embedded build cannot load: its loading
# screen ends on an error with the retry, store and support buttons.
cp -r "$ROOT/build/sample-app" "$work/broken"
rm "$work/broken/streaming/hot/list.txt"

# shot NAME APP SECONDS [KEYS...]: runs the host for SECONDS, typing each key
# after a second and a half more; the PNG is the run's last frame.
shot() {
  local name=$1 app=$2 seconds=$3
  shift 3
  rm -rf "$work/data"
  {
    for key in "$@"; do
      sleep 1.5
      printf '%s' "$key"
    done
    sleep "$seconds"
  } | "$host" --app "$app" --data "$work/data" --window --window-size 800 --seconds "$seconds" \
    --screenshot "$out/$name.png" >"$work/$name.log" 2>&1 ||
    { echo "shots: $name failed; its output:" >&2; cat "$work/$name.log" >&2; exit 1; }
  echo "shots: $out/$name.png"
}

shot loading "$ROOT/build/sample-app" 0.25
shot loading-error "$work/broken" 2
shot support-menu "$work/broken" 3.5 h
shot support-code "$work/broken" 5 h 5
shot game "$ROOT/build/sample-app" 2
shot table "$ROOT/build/sample-app" 8 t
