#!/usr/bin/env bash
# Installs, builds (warnings as errors) and runs every test with CTest.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/install-deps.sh
scripts/build.sh -DPELTO_WERROR=ON
# Services the tests need (Firebird and SMTP/POP3 servers, socat, the phone simulator) are started
# and stopped by the tests themselves.
cd build
ctest --output-on-failure --timeout 600 -j "${TEST_JOBS:-2}"
