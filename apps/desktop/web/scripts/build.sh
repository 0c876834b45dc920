#!/usr/bin/env bash
# Builds the web interface: scripts/build.sh [out dir]   (default: dist/, what the browser tests serve)
# The program's build calls it with a directory in the build tree and packs what it writes there.
# Installs the locked dependencies first when they are missing or the lock changed.
set -euo pipefail
cd "$(dirname "$0")/.."
out_dir="${1:-dist}"

stamp=node_modules/.kestrow-lock-sha256
want=$(sha256sum package-lock.json | cut -d' ' -f1)
if [[ ! -f $stamp || "$(cat "$stamp")" != "$want" ]]; then
  npm ci --no-audit --no-fund --loglevel=error
  echo "$want" >"$stamp"
fi
npx --no-install tsc -p tsconfig.json --noEmit
npx --no-install vite build --logLevel warn --outDir "$out_dir" --emptyOutDir
