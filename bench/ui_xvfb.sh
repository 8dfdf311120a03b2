# Shared by the UI benchmarks: a private Xvfb on a free display, and the loopback-only
# environment lirra runs in. Source it; it sets DISPLAY and LIRRA_BENCH_ENV and stops the server
# on exit.
# shellcheck shell=bash

start_private_xvfb() {
  local n
  for n in $(seq 160 259); do
    if [ ! -e "/tmp/.X$n-lock" ] && [ ! -e "/tmp/.X11-unix/X$n" ]; then
      Xvfb ":$n" -screen 0 1280x1024x24 -nolisten tcp >/dev/null 2>&1 &
      XVFB_PID=$!
      for _ in $(seq 1 200); do
        [ -e "/tmp/.X11-unix/X$n" ] && break
        sleep 0.05
      done
      if [ -e "/tmp/.X11-unix/X$n" ]; then
        export DISPLAY=":$n"
        return 0
      fi
      kill "$XVFB_PID" 2>/dev/null || true
    fi
  done
  echo "no free display for Xvfb" >&2
  return 1
}

stop_private_xvfb() {
  [ -n "${XVFB_PID:-}" ] && kill "$XVFB_PID" 2>/dev/null || true
}

# lirra's environment: a fresh data folder, the locally generated model, nothing off loopback.
lirra_bench_env() {
  local data="$1" app="$2"
  LIRRA_BENCH_ENV=(
    "XDG_DATA_HOME=$data"
    "LIRRA_GGUF_PATH=$app/models/voxcpm2-q8_0-audiovae-f16.gguf"
    "LIRRA_AUTO_UPDATE=0"
    "LIRRA_UPDATE_URL=http://127.0.0.1:9/"
    "LIRRA_TWITCH_BACKEND=http://127.0.0.1:9"
    "HF_ENDPOINT=http://127.0.0.1:9"
    "LIRRA_DISCOVERY_BROADCAST=127.255.255.255"
    "LIRRA_PLAYER=/bin/true"
  )
}
