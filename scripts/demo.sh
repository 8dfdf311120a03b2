# The stream demo: our lirra-backend in development mode on this machine, with a demo channel
# that Lirra connects to on its own. Sourced by scripts/run --demo (and by its test).
#
#   demo_start APP_DIR DEMO_DIR   starts the backend (database and files in DEMO_DIR), stores the
#                                 demo channel's session and exports the variables Lirra reads
#   demo_help                     prints how to inject a chat line and a redemption with curl
#   demo_stop                     stops the backend started by demo_start

DEMO_CHANNEL="${DEMO_CHANNEL:-demo}"

demo_start() {
  local app="$1" dir="$2"
  mkdir -p "$dir"
  : >"$dir/backend.out"
  "$app/bin/lirra-backend" --listen 127.0.0.1:0 --db "$dir/backend.sqlite3" --dev \
    >"$dir/backend.out" 2>"$dir/backend.err" &
  DEMO_BACKEND_PID=$!
  echo "$DEMO_BACKEND_PID" >"$dir/backend.pid"

  # The first two lines: the address, then the admin token of the development routes.
  local tries=0
  while [ "$(wc -l <"$dir/backend.out")" -lt 2 ]; do
    if ! kill -0 "$DEMO_BACKEND_PID" 2>/dev/null || [ "$tries" -ge 300 ]; then
      echo "lirra-backend did not start: $(cat "$dir/backend.err")" >&2
      demo_stop
      return 1
    fi
    sleep 0.1
    tries=$((tries + 1))
  done
  DEMO_URL="$(sed -n '1s/^lirra-backend listening on //p' "$dir/backend.out")"
  DEMO_TOKEN="$(sed -n '2s/^admin token: //p' "$dir/backend.out")"

  # A session of the demo's own, so a real Twitch pairing stays untouched.
  export LIRRA_TWITCH_BACKEND="$DEMO_URL"
  export LIRRA_TWITCH_DEV=1
  export LIRRA_TWITCH_SESSION_FILE="$dir/twitch.json"
  if ! "$app/lirra-cli" stream dev-session "$DEMO_CHANNEL" --backend "$DEMO_URL" >/dev/null; then
    demo_stop
    return 1
  fi
}

demo_help() {
  cat <<EOF
Stream demo: lirra-backend (development mode) at $DEMO_URL, channel "$DEMO_CHANNEL".
Lirra connects to it a second after its window opens (Twitch tab). From another terminal:

  # a chat line, read aloud (with "!tts only" on in the Twitch tab, start the message with !tts)
  curl -s -H 'Authorization: Bearer $DEMO_TOKEN' -H 'Content-Type: application/json' \\
    -d '{"login": "$DEMO_CHANNEL", "event": {"kind": "chat", "user": "viewer", "message": "hello there"}}' \\
    $DEMO_URL/dev/events

  # a redemption of a managed reward that reads the viewer's message in the current voice
  curl -s -H 'Authorization: Bearer $DEMO_TOKEN' -H 'Content-Type: application/json' \\
    -d '{"login": "$DEMO_CHANNEL", "event": {"kind": "redemption", "user": "viewer", "reward": "Say it", "message": "thanks for the stream", "action": "voice:", "reward_id": "demo-reward", "redemption_id": "demo-1"}}' \\
    $DEMO_URL/dev/events

  # what Lirra sent back: chat notices, and each redemption FULFILLED or CANCELED
  curl -s -H 'Authorization: Bearer $DEMO_TOKEN' '$DEMO_URL/dev/chat?login=$DEMO_CHANNEL'
  curl -s -H 'Authorization: Bearer $DEMO_TOKEN' '$DEMO_URL/dev/redemptions?login=$DEMO_CHANNEL'
EOF
}

demo_stop() {
  if [ -n "${DEMO_BACKEND_PID:-}" ]; then
    kill "$DEMO_BACKEND_PID" 2>/dev/null || true
    wait "$DEMO_BACKEND_PID" 2>/dev/null || true
    DEMO_BACKEND_PID=""
  fi
}
