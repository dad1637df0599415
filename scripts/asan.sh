#!/usr/bin/env bash
# Builds everything with AddressSanitizer into build-asan/ and runs the tests there. A finding is
# printed as "ERROR: AddressSanitizer" in the failing test's output (programs that the tests start
# report theirs in Testing/Temporary/LastTest.log, which this script searches at the end).
# Left out: the package (its programs run with a cleared environment), the manual page, and the
# memory bounds of the large-job and connection-storm tests, which the sanitizer's own memory breaks.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/install-deps.sh
cmake -S . -B build-asan -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DPELTO_BUILD_BENCH=OFF \
  -DCMAKE_CXX_FLAGS="-fsanitize=address -fno-omit-frame-pointer" -DCMAKE_EXE_LINKER_FLAGS="-fsanitize=address"
cmake --build build-asan -j "${JOBS:-$(nproc)}"
cd build-asan
export ASAN_OPTIONS=${ASAN_OPTIONS:-detect_leaks=0}
rc=0
ctest --timeout 900 -j "${TEST_JOBS:-2}" -E "package_deb|man_page|LargeJob|ConnectionStorm" || rc=$?
if grep -q "ERROR: AddressSanitizer" Testing/Temporary/LastTest.log; then
  grep -B2 -A25 "ERROR: AddressSanitizer" Testing/Temporary/LastTest.log | head -80
  echo "asan: findings above" >&2
  rc=1
fi
exit $rc
