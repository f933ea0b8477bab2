#!/usr/bin/env bash
# Installs what is missing, builds, and runs every test: native (CTest), front end (Vitest), end to end.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/install-deps.sh
bash scripts/build.sh

status=0

echo "== C++ format"
# The tree is kept as .clang-format says; a change that drifts from it fails here.
if git ls-files -z -- 'src/*.cpp' 'src/*.h' 'tests/native/*.cpp' 'tests/native/*.h' 'bench/*.cpp' 'bench/*.h' \
    | xargs -0 clang-format --dry-run -Werror; then
  echo "format: 1 passed, 0 failed"
else
  echo "format: 0 passed, 1 failed"; status=1
fi

echo "== front-end type check"
(cd web && npx tsc --noEmit) && echo "typecheck: 1 passed, 0 failed" || { echo "typecheck: 0 passed, 1 failed"; status=1; }

echo "== front-end lint"
(cd web && npx eslint src) && echo "lint: 1 passed, 0 failed" || { echo "lint: 0 passed, 1 failed"; status=1; }

echo "== front-end tests"
(cd web && npx vitest run) || status=1

echo "== native tests"
# Display tests share one Xvfb; tests that need their own bus or keyring start them.
bash scripts/with-display.sh ctest --test-dir build --output-on-failure -j"$(nproc)" || status=1

if [ -x tests/e2e/run.sh ]; then
  echo "== end-to-end tests"
  bash tests/e2e/run.sh || status=1
fi
exit $status
