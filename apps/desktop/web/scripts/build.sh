#!/usr/bin/env bash
# Builds the web interface into dist/ (what the interface server embeds).
# Installs the locked dependencies first when they are missing or the lock changed.
set -euo pipefail
cd "$(dirname "$0")/.."

stamp=node_modules/.kestrow-lock-sha256
want=$(sha256sum package-lock.json | cut -d' ' -f1)
if [[ ! -f $stamp || "$(cat "$stamp")" != "$want" ]]; then
  npm ci --no-audit --no-fund --loglevel=error
  echo "$want" >"$stamp"
fi
npm run --silent build
