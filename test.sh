#!/usr/bin/env bash
# Installs what is missing, builds, starts a throwaway PostgreSQL on loopback
# and runs every test through ctest on both engines; fails when the server does
# not start. Extra arguments go to ctest. Ends with how many test rows ran on
# each engine.
set -euo pipefail
cd "$(dirname "$0")"
root=$(pwd)
./scripts/setup
cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build build

pgdir=$(mktemp -d /tmp/zentrav-pg.XXXXXX)
port=$(( 20000 + RANDOM % 20000 ))
# Every register a suite makes notes its engine and test row here (tests/support/testdb.h).
rows=$(mktemp /tmp/zentrav-rows.XXXXXX)
export ZENTRAV_ENGINE_ROWS=$rows
tests_ran=0
# The last lines of the run, whatever its outcome: how many test rows worked on each engine.
summary() {
  sort -u "$rows" | awk -F'\t' '{ n[$1]++ } END {
    printf "Test rows run on SQLite: %d\nTest rows run on PostgreSQL: %d\n", n["sqlite"] + 0, n["postgresql"] + 0 }'
}
cleanup() {
  if [ "$tests_ran" = 1 ]; then summary; fi
  "$root/scripts/pg-test-server" stop "$pgdir" || true
  rm -rf "$pgdir" "$rows"
}
trap cleanup EXIT
# Both engines are tested or the run fails: without the server the
# PostgreSQL rows would only skip, and ctest counts a skip as a pass.
if ! ZENTRAV_TEST_PG=$("$root/scripts/pg-test-server" start "$pgdir" "$port"); then
  echo "PostgreSQL test server did not start: the PostgreSQL halves of the suites cannot run" >&2
  cat "$pgdir"/*.log >&2 || true
  exit 1
fi
export ZENTRAV_TEST_PG
echo "PostgreSQL test server: $ZENTRAV_TEST_PG"
# Each suite's PostgreSQL register has the server enforcing the rights levels
# and is used as its Admin's login role; ZENTRAV_TEST_PG_OWNER=1 keeps the
# owner's connection throughout instead (tests/support/testdb.h).
if [ -n "${ZENTRAV_TEST_PG_OWNER:-}" ] && [ "$ZENTRAV_TEST_PG_OWNER" != 0 ]; then
  echo "PostgreSQL halves run as the registers' owner (ZENTRAV_TEST_PG_OWNER)"
else
  echo "PostgreSQL halves run as each register's Admin login role, the server enforcing the levels"
fi
# A PostgreSQL row fails rather than skips when it finds no server.
export ZENTRAV_REQUIRE_PG=1
export QT_QPA_PLATFORM=offscreen
tests_ran=1
(cd build && ctest --output-on-failure -j"$(nproc)" "$@")

# A short run of every fuzz target (clang, AddressSanitizer and
# UndefinedBehaviorSanitizer) over its seed corpus; a crash fails test.sh.
# ZENTRAV_FUZZ_SECONDS sets the time per target (0 leaves the step out).
fuzz_seconds=${ZENTRAV_FUZZ_SECONDS:-20}
if [ "$fuzz_seconds" -gt 0 ]; then
  "$root/scripts/fuzz-run" "$fuzz_seconds"
fi
