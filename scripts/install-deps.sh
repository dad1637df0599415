#!/usr/bin/env bash
# Installs every Debian 12 package the program, its tests and its benchmarks need.
# Quick when everything is present: apt-get runs only when a package is missing.
set -euo pipefail

PACKAGES=(
  # build
  build-essential cmake ninja-build pkg-config clang libclang-rt-14-dev
  # Qt 6: widgets, network, serial port, test; Qt's Japanese texts for its own dialogs
  qt6-base-dev qt6-serialport-dev qt6-translations-l10n
  # Firebird 3: embedded engine, client, utilities, headers; the server for the tests through TCP
  firebird3.0-server-core firebird3.0-utils libfbclient2 firebird-dev firebird3.0-server
  # mail, configuration file, secrets at rest
  libcurl4-openssl-dev libsimpleini-dev libsodium-dev
  # tests and benchmarks
  libgtest-dev libgmock-dev libbenchmark-dev
  # fonts for the Japanese texts
  fonts-noto-cjk
  # test peers and screenshots (the mail tests: aiosmtpd, dovecot with doveadm, openssl certificates)
  socat python3-aiosmtpd dovecot-core dovecot-pop3d openssl xvfb xauth imagemagick x11-apps procps
  # the Debian package (scripts/package.sh) and its checks: the desktop entry, the MIME database,
  # the manual page
  dpkg-dev desktop-file-utils shared-mime-info groff-base
)
# Installed without their recommended packages (half the download): the spreadsheet export's
# LibreOffice Calc without its GUI parts and the Python UNO bridge; xlrd reads workbooks back in the
# tests, pdftoppm makes pictures of them. xdg-mime (with mimetype) looks up job files as a desktop does.
LEAN_PACKAGES=(libreoffice-calc-nogui python3-uno python3-xlrd poppler-utils xdg-utils libfile-mimeinfo-perl)

is_missing() { ! dpkg-query -W -f='${Status}' "$1" 2>/dev/null | grep -q "install ok installed"; }
missing=()
for p in "${PACKAGES[@]}"; do
  if is_missing "$p"; then missing+=("$p"); fi
done
lean_missing=()
for p in "${LEAN_PACKAGES[@]}"; do
  if is_missing "$p"; then lean_missing+=("$p"); fi
done

if [ ${#missing[@]} -eq 0 ] && [ ${#lean_missing[@]} -eq 0 ]; then
  echo "install-deps: all $((${#PACKAGES[@]} + ${#LEAN_PACKAGES[@]})) packages present"
  exit 0
fi

SUDO=""
if [ "$(id -u)" -ne 0 ]; then SUDO="sudo"; fi
echo "install-deps: installing ${missing[*]} ${lean_missing[*]}"
export DEBIAN_FRONTEND=noninteractive
$SUDO apt-get update
if [ ${#missing[@]} -gt 0 ]; then $SUDO apt-get install -y "${missing[@]}"; fi
if [ ${#lean_missing[@]} -gt 0 ]; then $SUDO apt-get install -y --no-install-recommends "${lean_missing[@]}"; fi
