#!/usr/bin/env bash
# Runs the end-to-end tests against the built program (each file starts its own display and bus).
set -euo pipefail
cd "$(dirname "$0")/../.."
export NEMBROOK_PROGRAM=${NEMBROOK_PROGRAM:-$PWD/${BUILD_DIR:-build}/src/main/nembrook-desktop-linux}
exec bash scripts/with-display.sh node --test --test-concurrency=4 tests/e2e/*.test.mjs
