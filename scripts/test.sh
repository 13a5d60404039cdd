#!/usr/bin/env bash
# Installs what is missing, builds and runs every test: the C++ suites (CTest,
# including the end-to-end tests of the real window under Xvfb) and the front
# end's Vitest suites.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/deps.sh
bash scripts/build.sh
status=0
(cd frontend && npx vitest run --passWithNoTests) || status=1

jobs="$(nproc)"
ctest_run() {
  if [ -z "${DISPLAY:-}" ]; then
    xvfb-run -a -s "-screen 0 1920x1080x24 -nolisten tcp" ctest --test-dir build --output-on-failure -j"$jobs" "$@"
  else
    ctest --test-dir build --output-on-failure -j"$jobs" "$@"
  fi
}

# The unit suites run once: a failure there is a fault, never the machine.
ctest_run -LE '^browser$' || status=1

# The browser suites (real Chromium, chromedriver, the real window) share a
# loaded machine: a failed test gets one more try, and its first failure stays
# in the output above the retry.
failed_log=build/Testing/Temporary/LastTestsFailed.log
retried=()
still_failing=0
if ! ctest_run -L '^browser$'; then
  if [ -s "$failed_log" ]; then
    mapfile -t retried < <(sed 's/^[0-9]*://' "$failed_log")
    echo "Retrying ${#retried[@]} browser test(s) once: ${retried[*]}"
    if ! ctest_run -L '^browser$' --rerun-failed; then
      status=1
      still_failing=1
    fi
  else
    status=1
  fi
fi

echo
if ((${#retried[@]})); then
  echo "Tests that needed a retry (${#retried[@]}):"
  printf '  %s\n' "${retried[@]}"
  if ((still_failing)) && [ -s "$failed_log" ]; then
    echo "Still failing after the retry:"
    sed 's/^[0-9]*:/  /' "$failed_log"
  fi
else
  echo "Tests that needed a retry: none"
fi
exit $status
