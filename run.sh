#!/usr/bin/env bash
# Installs what is missing, builds and starts Zentrav on its embedded SQLite register.
# Arguments go to the program (for example --db FILE).
#   ./run.sh --demo   opens a demo register of 3,000 items and 600 bills
#                     (made once, in build/demo/), to try the program on.
set -euo pipefail
cd "$(dirname "$0")"
./scripts/setup
cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build build
if [ "${1:-}" = "--demo" ]; then
  shift
  demo=build/demo/Zentrav-demo.db
  if [ ! -f "$demo" ]; then
    mkdir -p build/demo
    build/bin/zentrav-cli generate --db "$demo" --items 3000 --bills 600
    printf '[General]\nOrganisationName=演示单位（生成的数据）\n' > build/demo/zentrav.ini
  fi
  exec build/bin/zentrav --db "$demo" "$@"
fi
exec build/bin/zentrav "$@"
