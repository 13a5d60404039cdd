#!/usr/bin/env bash
# Installs what is missing, builds and starts Quenvart. Without a display the
# window is started on a virtual one (Xvfb).
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/deps.sh
bash scripts/build.sh
if [ -z "${DISPLAY:-}" ] && [ -z "${WAYLAND_DISPLAY:-}" ]; then
  echo "No display found: starting Quenvart under Xvfb on :77 (a virtual screen)."
  Xvfb :77 -screen 0 1920x1080x24 -nolisten tcp >/dev/null 2>&1 &
  xvfb_pid=$!
  trap 'kill $xvfb_pid 2>/dev/null || true' EXIT
  export DISPLAY=:77
  sleep 1
fi
exec_status=0
./build/src/quenvart "$@" || exec_status=$?
exit $exec_status
