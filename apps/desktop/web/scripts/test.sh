#!/usr/bin/env bash
# Runs the web interface's tests: type check and build, lint (ESLint: hooks rules, no import
# cycles), the unit and component tests (vitest), then the
# browser tests (Playwright driving Debian's chromium): against the built page with a fake
# Kestrow, and against the built kestrow (KESTROW_BIN, default build/debug's; those are skipped,
# saying so, when it is not built). Screenshots go to KESTROW_WEB_ARTIFACTS (default test-results/).
# The browser tests are skipped, saying so, when chromium is not installed.
set -euo pipefail
cd "$(dirname "$0")/.."

# The program's build has already built (and type-checked) the page when KESTROW_WEB_DIST names it.
if [[ -n ${KESTROW_WEB_DIST:-} && -f ${KESTROW_WEB_DIST}/index.html ]]; then
  echo "web: testing the page built into $KESTROW_WEB_DIST"
else
  scripts/build.sh
  export KESTROW_WEB_DIST="$PWD/dist"
fi
npx --no-install eslint --max-warnings 0 .
npx --no-install vitest run

chromium_path="${CHROMIUM_PATH:-}"
if [[ -z $chromium_path ]]; then
  chromium_path=$(command -v chromium || command -v chromium-browser || true)
fi
if [[ -z $chromium_path ]]; then
  echo "web: chromium is not installed; browser tests SKIPPED (scripts/bootstrap installs it)"
  exit 0
fi
# Each test file is bounded (its steps carry their own time limits); the whole run too.
CHROMIUM_PATH="$chromium_path" timeout 1800 node --test --test-concurrency=1 --test-timeout=240000 tests/browser/
