#!/bin/sh
# Bundles the benchmark with the front end's esbuild and runs it under node.
set -e
here=$(cd "$(dirname "$0")" && pwd)
out=$(mktemp -d)
trap 'rm -rf "$out"' EXIT
"$here/../../frontend/node_modules/.bin/esbuild" "$here/compile.ts" --bundle --platform=node --format=esm \
  --log-level=warning --outfile="$out/compile.mjs"
node "$out/compile.mjs"
