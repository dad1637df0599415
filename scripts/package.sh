#!/usr/bin/env bash
# Builds the Debian package of the program: installs what the build needs (apt-get), builds a release
# tree in build-package/ (programs only, no tests) and runs CPack there. Prints the path of the .deb.
#
#   scripts/package.sh                       -> build-package/peltosms_<version>_<arch>.deb
#   scripts/package.sh --build-dir DIR       package an already configured tree instead (the tests do)
#   scripts/package.sh --output DIR          put the .deb into DIR
#
# Install it with:  sudo apt install ./build-package/peltosms_*.deb
set -euo pipefail
cd "$(dirname "$0")/.."
build_dir=""
output=""
while [ $# -gt 0 ]; do
  case "$1" in
    --build-dir) build_dir=$2; shift 2 ;;
    --output) output=$2; shift 2 ;;
    -h|--help) sed -n '2,9p' "$0" | sed 's/^# \{0,1\}//'; exit 0 ;;
    *) echo "package: unknown argument: $1" >&2; exit 2 ;;
  esac
done

if [ -z "$build_dir" ]; then
  scripts/install-deps.sh >&2
  build_dir=build-package
  cmake -S . -B "$build_dir" -G Ninja -DCMAKE_BUILD_TYPE=Release \
    -DPELTO_BUILD_TESTS=OFF -DPELTO_BUILD_BENCH=OFF -DPELTO_TEST_HOOKS=OFF -DPELTO_WERROR=OFF >&2
fi
cmake --build "$build_dir" -j "${JOBS:-$(nproc)}" >&2
output=${output:-$build_dir}
mkdir -p "$output"
output=$(cd "$output" && pwd)
# CPack leaves its work files in _CPack_Packages beside the package; keep them in the build tree.
(cd "$build_dir" && cpack -G DEB -B "$output" >&2)
rm -rf "$output/_CPack_Packages"
deb=$(ls -t "$output"/peltosms_*.deb | head -n 1)
echo "$deb"
