#!/usr/bin/env bash
# Runs every benchmark under bench/ once and prints its figures. Figures only: nothing here passes or
# fails. Build first (scripts/build.sh). Each benchmark has its own optional size argument (see the top
# of its source under bench/); arguments given here are not passed on.
set -euo pipefail
cd "$(dirname "$0")/.."
BUILD_DIR=${BUILD_DIR:-build}
mapfile -t sources < <(find bench -name 'bench_*.cpp' | sort)
if [ ${#sources[@]} -eq 0 ]; then
  echo "bench: no benchmark sources under bench/" >&2
  exit 1
fi
missing=0
for src in "${sources[@]}"; do
  rel=${src#bench/}
  b=${rel%.cpp}
  exe="$BUILD_DIR/bench/$b"
  if [ ! -x "$exe" ]; then
    echo "== $b: not built ($exe)" >&2
    missing=1
    continue
  fi
  echo "== $b"
  "$exe"
  echo
done
exit $missing
