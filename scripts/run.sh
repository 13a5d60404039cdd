#!/usr/bin/env bash
# Installs what is missing, builds and starts Quenvart. Without a display the
# window is started on a virtual one (Xvfb), and the script says so.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/deps.sh
bash scripts/build.sh
stop_pids=()
trap 'for p in "${stop_pids[@]}"; do kill "$p" 2>/dev/null || true; done' EXIT
# The setup wizard downloads ChromeDriver from the Chrome for Testing endpoint.
# Unless QUENVART_CFT_BASE_URL names one, the distribution's chromedriver is
# served from a stand-in on 127.0.0.1 when it matches the Chrome the program
# uses (Debian's chromium with chromium-driver): that works without internet
# and installs the exact build. Otherwise the public endpoint is used.
standin=./build/tools/cft_standin/cft_standin
dotted_version() { "$1" --version 2>/dev/null | grep -oE '[0-9]+(\.[0-9]+){3}' | head -n1 || true; }
chrome_for_runs() {
  # The program's own order of Chrome executables.
  for c in /usr/bin/google-chrome /usr/bin/google-chrome-stable /opt/google/chrome/chrome \
    /usr/bin/chromium /usr/bin/chromium-browser /snap/bin/chromium; do
    if [ -e "$c" ]; then echo "$c"; return 0; fi
  done
  return 0
}
if [ -z "${QUENVART_CFT_BASE_URL:-}" ] && [ -x "$standin" ] && [ -x /usr/bin/chromedriver ]; then
  chrome=$(chrome_for_runs)
  driver_version=$(dotted_version /usr/bin/chromedriver)
  if [ -n "$chrome" ] && [ -n "$driver_version" ] && [ "$(dotted_version "$chrome")" = "$driver_version" ]; then
    port_file=$(mktemp)
    "$standin" --port-file "$port_file" >/dev/null 2>&1 &
    stop_pids+=($!)
    for _ in $(seq 1 100); do [ -s "$port_file" ] && break; sleep 0.1; done
    if [ -s "$port_file" ]; then
      export QUENVART_CFT_BASE_URL="http://127.0.0.1:$(head -n1 "$port_file")"
      echo "ChromeDriver $driver_version for $chrome comes from /usr/bin/chromedriver, served by a local stand-in of the Chrome for Testing endpoint at $QUENVART_CFT_BASE_URL (set QUENVART_CFT_BASE_URL to use another endpoint)."
    fi
    rm -f "$port_file"
  fi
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
