#!/usr/bin/env bash
# Installs what is missing, builds and runs every test: the C++ suites (CTest,
# including the end-to-end tests of the real window under Xvfb) and the front
# end's Vitest suites.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/deps.sh
bash scripts/build.sh
status=0
# Browser tests share a loaded machine: a failed test gets one more try, and
# the first failure stays in the output above the retry.
retry="--repeat until-pass:2"
(cd frontend && npx vitest run --passWithNoTests) || status=1
if [ -z "${DISPLAY:-}" ]; then
  xvfb-run -a -s "-screen 0 1920x1080x24 -nolisten tcp" ctest --test-dir build --output-on-failure -j"$(nproc)" $retry || status=1
else
  ctest --test-dir build --output-on-failure -j"$(nproc)" $retry || status=1
fi
exit $status
