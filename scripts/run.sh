#!/usr/bin/env bash
# Installs what is missing, builds and starts Quenvart. Without a display the
# window is started on a virtual one (Xvfb), and the script says so.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/deps.sh
bash scripts/build.sh
stop_pids=()
trap 'for p in "${stop_pids[@]}"; do kill "$p" 2>/dev/null || true; done' EXIT
# The ChromeDriver download needs the Chrome for Testing endpoint. Without
# internet (and no endpoint given) a local stand-in serves the distribution's
# chromedriver under its own version instead.
cft_default="https://googlechromelabs.github.io"
standin=./build/tools/cft_standin/cft_standin
if [ -z "${QUENVART_CFT_BASE_URL:-}" ] && [ -x "$standin" ] && [ -x /usr/bin/chromedriver ] &&
  ! "$standin" --check-endpoint "$cft_default"; then
  port_file=$(mktemp)
  "$standin" --port-file "$port_file" >/dev/null 2>&1 &
  stop_pids+=($!)
  for _ in $(seq 1 100); do [ -s "$port_file" ] && break; sleep 0.1; done
  if [ -s "$port_file" ]; then
    export QUENVART_CFT_BASE_URL="http://127.0.0.1:$(head -n1 "$port_file")"
    echo "The Chrome for Testing endpoint ($cft_default) is unreachable: ChromeDriver downloads come from a local stand-in at $QUENVART_CFT_BASE_URL serving /usr/bin/chromedriver."
  fi
  rm -f "$port_file"
fi
if [ -z "${DISPLAY:-}" ] && [ -z "${WAYLAND_DISPLAY:-}" ]; then
  # Xvfb picks a free display number and writes it to fd 3.
  display_file=$(mktemp)
  Xvfb -displayfd 3 -screen 0 1920x1080x24 -nolisten tcp 3>"$display_file" >/dev/null 2>&1 &
  stop_pids+=($!)
  for _ in $(seq 1 100); do [ -s "$display_file" ] && break; sleep 0.05; done
  if [ ! -s "$display_file" ]; then
    echo "No display found, and Xvfb did not start." >&2
    exit 1
  fi
  export DISPLAY=":$(head -n1 "$display_file")"
  rm -f "$display_file"
  echo "No display found: starting Quenvart under Xvfb on $DISPLAY (a virtual screen nobody sees)."
  echo "To look at it: DISPLAY=$DISPLAY import -window root screenshot.png"
fi
exec_status=0
./build/src/quenvart "$@" || exec_status=$?
exit $exec_status
