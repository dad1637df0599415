#!/usr/bin/env bash
# Runs every benchmark once and prints its figures. Figures only: nothing here passes or fails.
# Build first (scripts/build.sh). Extra arguments are not passed on; each benchmark has its own
# optional size argument (see the top of its source under bench/).
set -euo pipefail
cd "$(dirname "$0")/.."
BUILD_DIR=${BUILD_DIR:-build}
for b in core/bench_logger jobs/bench_job_file jobs/bench_csv_import ui/bench_job_window link/bench_link_protocol link/bench_link_roundtrip data/bench_dial_log export/bench_export; do
  exe="$BUILD_DIR/bench/$b"
  if [ ! -x "$exe" ]; then
    echo "== $b: not built" >&2
    continue
  fi
  echo "== $b"
  "$exe"
  echo
done
