#!/usr/bin/env bash
# The audio output against private PulseAudio servers: first-sample latency (libpulse, Qt
# Multimedia, the external player), underruns under load and idle CPU (audio_output_bench), then
# the idle CPU of the open window with its device output connected and nothing playing (Xvfb).
#   bench/run_audio_output_bench.sh [BUILD_DIR] [ROUNDS] [LINES]   (default: build, 40, 100)
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
build="${1:-$root/build}"
rounds="${2:-40}"
lines="${3:-100}"
cmake --build "$build" --target audio_output_bench lirra voxcpm_app lirra_branding >/dev/null

status=0
"$build/bench/audio_output_bench" "$rounds" "$lines" || status=$?

# shellcheck source=bench/ui_xvfb.sh
source "$root/bench/ui_xvfb.sh"
work="$(mktemp -d)"
pids=()
cleanup() {
  for p in "${pids[@]}"; do kill "$p" 2>/dev/null || true; done
  stop_private_xvfb
  rm -rf "$work"
}
trap cleanup EXIT

# A server of our own: private folders, one socket, one null sink; stopped by its process id.
mkdir -p "$work/pulse/run" "$work/pulse/state" "$work/pulse/config"
echo "autospawn = no" >"$work/pulse/client.conf"
cat >"$work/pulse/server.pa" <<PA
load-module module-native-protocol-unix auth-anonymous=1 socket=$work/pulse/native
load-module module-null-sink sink_name=bench_sink
PA
HOME="$work/pulse" XDG_RUNTIME_DIR="$work/pulse/run" PULSE_RUNTIME_PATH="$work/pulse/run/pulse" \
  PULSE_STATE_PATH="$work/pulse/state" XDG_CONFIG_HOME="$work/pulse/config" \
  pulseaudio -n --daemonize=no --exit-idle-time=-1 --use-pid-file=no --realtime=no \
  --high-priority=no -F "$work/pulse/server.pa" --log-target=file:"$work/pulse/server.log" &
pids+=("$!")
export PULSE_SERVER="unix:$work/pulse/native" PULSE_CLIENTCONFIG="$work/pulse/client.conf"
for _ in $(seq 1 200); do pactl info >/dev/null 2>&1 && break; sleep 0.05; done

start_private_xvfb
lirra_bench_env "$work/data" "$build/app"
# The window's own output, not the external player the UI benches force.
env_without_player=()
for entry in "${LIRRA_BENCH_ENV[@]}"; do
  [[ "$entry" == LIRRA_PLAYER=* ]] || env_without_player+=("$entry")
done
ticks() { awk '{print $14 + $15}' "/proc/$1/stat"; }
hz=$(getconf CLK_TCK)
env -u LIRRA_PLAYER "${env_without_player[@]}" "$build/app/lirra" >"$work/lirra.out" 2>&1 &
lirra_pid=$!
pids+=("$lirra_pid")
sleep 8
# The output connected (the client shows on the server) and nothing plays.
connected=$(pactl list short clients | grep -ci lirra || true)
a=$(ticks "$lirra_pid")
sleep 10
b=$(ticks "$lirra_pid")
awk -v d="$((b - a))" -v hz="$hz" -v c="$connected" \
  'BEGIN {printf "window idle CPU over 10 s with the device output connected (%d client): %.2f%% of one core (target < 1%%)\n", c, 100 * d / hz / 10}'
exit "$status"
