#!/usr/bin/env bash
# Creates the database file at PATH from the program's schema when it does not exist yet.
# An existing file is left as it is. Needs the built tool (scripts/build.sh).
set -euo pipefail
cd "$(dirname "$0")/.."
if [ $# -ne 1 ]; then
  echo "usage: scripts/create-db.sh PATH" >&2
  exit 2
fi
path=$1
if [ -e "$path" ]; then
  echo "create-db: $path exists"
  exit 0
fi
mkdir -p "$(dirname "$path")"
"${BUILD_DIR:-build}/src/tool/peltosms-tool" db create "$path"
