#!/usr/bin/env bash
# Runs the caption page's per-frame benchmark against a built tree (default: build/).
set -euo pipefail
ROOT="$(cd "$(dirname "$0")/.." && pwd)"
BUILD="${1:-$ROOT/build}"
export LIRRA_PAGE_HOST="$BUILD/tests/e2e/overlay/overlay_page_host"
export LIRRA_NODE_MODULES="$BUILD/tests/e2e/overlay/node/node_modules"
exec node "$ROOT/bench/overlay_page_tick.mjs"
