#!/usr/bin/env bash
# Installs, builds, prepares this user's folders and database (peltosms-tool db init, as the
# installed program's launcher does) and starts the program. Without a display it starts one with Xvfb.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/install-deps.sh
scripts/build.sh
build/src/tool/peltosms-tool db init
if [ -z "${DISPLAY:-}" ] && [ -z "${WAYLAND_DISPLAY:-}" ] && [ -z "${QT_QPA_PLATFORM:-}" ]; then
  echo "run: no display; starting the program under Xvfb on :99"
  exec xvfb-run -n 99 -s "-screen 0 1280x1024x24" build/src/app/peltosms "$@"
fi
exec build/src/app/peltosms "$@"
