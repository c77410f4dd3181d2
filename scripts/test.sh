#!/usr/bin/env bash
# Installs, builds, lints the JavaScript and runs every test: C++ (CTest), client logic (node:test
# + jsdom), server black-box, browser and desktop end-to-end. Ends with one summary line.
set -uo pipefail
cd "$(dirname "$0")/.."
ROOT=$(pwd)
export MORAVEL_BUILD_DIR=${MORAVEL_BUILD_DIR:-$ROOT/build}
export QTWEBENGINE_DISABLE_SANDBOX=1

scripts/setup.sh || { echo "Summary: 0 passed, 1 failed (setup)"; exit 1; }
scripts/build.sh || { echo "Summary: 0 passed, 1 failed (build)"; exit 1; }

passed=0; failed=0; broken=()
LOG_DIR=$(mktemp -d)

# Adds the counts that a runner printed; a runner that printed none counts as one failure.
count() {  # name log exit-code pass-regex fail-regex
  local name=$1 log=$2 rc=$3 p f
  p=$(grep -oE "$4" "$log" | grep -oE '[0-9]+' | tail -1)
  f=$(grep -oE "$5" "$log" | grep -oE '[0-9]+' | tail -1)
  if [ -z "$p" ] && [ -z "$f" ]; then p=0; f=1; fi
  p=${p:-0}; f=${f:-0}
  if [ "$rc" -ne 0 ] && [ "$f" -eq 0 ]; then f=1; fi
  passed=$((passed + p)); failed=$((failed + f))
  [ "$f" -eq 0 ] || broken+=("$name")
}

# ESLint over the page and the node scripts (eslint.config.js): one check, failed by any finding.
echo "== lint (eslint)"
node_modules/.bin/eslint --max-warnings 0 . 2>&1 | tee "$LOG_DIR/lint.log"
if [ "${PIPESTATUS[0]}" -eq 0 ]; then passed=$((passed + 1)); else failed=$((failed + 1)); broken+=(lint); fi

echo "== C++ tests (ctest)"
ctest --test-dir "$MORAVEL_BUILD_DIR" --output-on-failure -j2 --timeout 600 2>&1 | tee "$LOG_DIR/ctest.log"
rc=${PIPESTATUS[0]}
# ctest prints "N% tests passed, F tests failed out of T"
t=$(grep -oE 'out of [0-9]+' "$LOG_DIR/ctest.log" | grep -oE '[0-9]+' | tail -1)
f=$(grep -oE '[0-9]+ tests failed' "$LOG_DIR/ctest.log" | grep -oE '[0-9]+' | tail -1)
if grep -q 'No tests were found' "$LOG_DIR/ctest.log"; then t=0; f=0; fi
if [ -n "$t" ]; then
  passed=$((passed + t - ${f:-0})); failed=$((failed + ${f:-0}))
  [ "${f:-0}" -eq 0 ] && [ "$rc" -eq 0 ] || broken+=(ctest)
else failed=$((failed + 1)); broken+=(ctest); fi

# node:test suites; each file *.test.js under the folder. Suites that start servers, browsers
# or the desktop executable run inside a private network namespace under a virtual display.
node_suite() {  # name netns? folders...
  local name=$1 isolated=$2; shift 2
  local files
  files=$(find "$@" -name '*.test.js' 2>/dev/null | sort)
  [ -n "$files" ] || return 0
  echo "== $name"
  if [ "$isolated" = yes ]; then
    scripts/in-netns.sh xvfb-run -a -s '-screen 0 1920x1080x24' \
      node --test --test-concurrency=1 --test-timeout=300000 $files 2>&1 | tee "$LOG_DIR/$name.log"
  else
    node --test $files 2>&1 | tee "$LOG_DIR/$name.log"
  fi
  count "$name" "$LOG_DIR/$name.log" "${PIPESTATUS[0]}" '^# pass [0-9]+' '^# fail [0-9]+'
}
node_suite client-unit no tests/client
node_suite server-blackbox yes tests/server
node_suite browser-e2e yes tests/e2e
node_suite desktop-e2e yes tests/desktop
node_suite packaging yes tests/packaging

rm -rf "$LOG_DIR"
[ ${#broken[@]} -eq 0 ] || echo "failing suites: ${broken[*]}"
echo "Summary: $passed passed, $failed failed"
[ "$failed" -eq 0 ]
