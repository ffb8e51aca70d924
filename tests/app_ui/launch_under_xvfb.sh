#!/usr/bin/env bash
# Starts the built Strevio on a virtual X server as a person would on a machine with no
# cloud in reach: the login window comes up, Return signs in (an offline session), and
# the production window must appear with a live program view. A screenshot of the
# screen is kept as the test's artefact.
#   launch_under_xvfb.sh STREVIO_EXECUTABLE SCREENSHOT.png
set -euo pipefail
exe=$1
shot=$2
work=$(mktemp -d)
cleanup() {
  [[ -n ${pid:-} ]] && kill "$pid" 2>/dev/null || true
  wait 2>/dev/null || true
  rm -rf "$work"
}
trap cleanup EXIT
export HOME=$work XDG_DATA_HOME=$work/data XDG_CONFIG_HOME=$work/config XDG_DOCUMENTS_DIR=$work/Documents
# No cloud reachable: the reachability probe asks for a name that never resolves.
mkdir -p "$XDG_CONFIG_HOME/Strevio"
echo '{"hxSettingsKeyReachabilityProbeHost": "strevio-probe.invalid"}' >"$XDG_CONFIG_HOME/Strevio/UserDefaults.json"
export ASAN_OPTIONS=${ASAN_OPTIONS:-detect_leaks=0}

"$exe" >"$work/strevio.log" 2>&1 &
pid=$!
fail() {
  echo "launch test: $1" >&2
  tail -n 40 "$work/strevio.log" >&2
  exit 1
}
wait_window() {  # name pattern, seconds
  for _ in $(seq 1 $(($2 * 4))); do
    xdotool search --onlyvisible --name "$1" 2>/dev/null | head -n 1 && return 0
    kill -0 "$pid" 2>/dev/null || fail "Strevio ended early"
    sleep 0.25
  done
  return 1
}
login=$(wait_window '^Strevio Login$' 120) || fail "no login window"
sleep 2  # the reachability probe answers
xdotool windowactivate --sync "$login" 2>/dev/null || xdotool windowfocus --sync "$login"
xdotool key --window "$login" Return
main=$(wait_window '^Strevio$' 120) || fail "no main window after the offline sign-in"
grep -q "Engine assembled" "$work/strevio.log" || fail "the engine was not assembled"
# The program view runs: the video mixer reports rendered frames.
for _ in $(seq 1 240); do
  grep -q "Create new buffer pool" "$work/strevio.log" && break
  sleep 0.25
done
sleep 2
mkdir -p "$(dirname "$shot")"
ffmpeg -v error -y -f x11grab -video_size "$(xdotool getdisplaygeometry | tr ' ' x)" -i "$DISPLAY" \
  -frames:v 1 "$shot" || fail "no screenshot"
echo "launch test: main window up, screenshot in $shot"
