#!/usr/bin/env bash
# Installs every Debian 12 package the program, its tests and its benchmarks need.
# Quick when everything is present: apt-get runs only when a package is missing.
set -euo pipefail

PACKAGES=(
  # build
  build-essential cmake ninja-build pkg-config clang libclang-rt-14-dev
  # Qt 6: widgets, network, serial port, test
  qt6-base-dev qt6-serialport-dev
  # Firebird 3: embedded engine, client, utilities, headers; the server for the tests through TCP
  firebird3.0-server-core firebird3.0-utils libfbclient2 firebird-dev firebird3.0-server
  # mail, configuration file, secrets at rest
  libcurl4-openssl-dev libsimpleini-dev libsodium-dev
  # tests and benchmarks
  libgtest-dev libgmock-dev libbenchmark-dev
  # fonts for the Japanese texts
  fonts-noto-cjk
  # test peers and screenshots (the mail tests: aiosmtpd, dovecot with doveadm, openssl certificates)
  socat python3-aiosmtpd dovecot-core dovecot-pop3d openssl xvfb xauth imagemagick x11-apps
)

missing=()
for p in "${PACKAGES[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed"; then
    missing+=("$p")
  fi
done

if [ ${#missing[@]} -eq 0 ]; then
  echo "install-deps: all ${#PACKAGES[@]} packages present"
  exit 0
fi

SUDO=""
if [ "$(id -u)" -ne 0 ]; then SUDO="sudo"; fi
echo "install-deps: installing ${missing[*]}"
export DEBIAN_FRONTEND=noninteractive
$SUDO apt-get update
$SUDO apt-get install -y "${missing[@]}"
