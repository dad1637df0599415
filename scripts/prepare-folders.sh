#!/usr/bin/env bash
# Creates the installed folders that the program expects and never creates itself:
# <common application data>/qarvo and qarvo/common (home of the database file).
set -euo pipefail
COMMON=${PELTOSMS_COMMON_APPDATA:-${XDG_DATA_HOME:-$HOME/.local/share}}
mkdir -p "$COMMON/qarvo/common"
echo "$COMMON"
