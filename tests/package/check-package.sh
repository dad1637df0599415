#!/usr/bin/env bash
# Builds the Debian package from a configured build tree and checks it as a desktop user meets it:
#
#  - the control data: name, the dependencies by Debian package name, the office as a recommendation;
#  - the files where the desktop and the programs expect them (unpacked into a scratch root);
#  - desktop-file-validate accepts the entry; the manual pages render without warnings;
#  - the MIME type maps "*.qjb" to the entry as its default program (xdg-mime);
#  - the installed peltosms-tool --help runs;
#  - the installed program, started through its launcher as an ordinary user with a fresh home
#    folder, prepares that user's folders and database, shows the first-run window, runs with the
#    database open, takes a job file handed over by a second start, and refuses a start with a
#    file while it does not run.
#
# As root with CI (or PELTOSMS_PACKAGE_INSTALL=1) set, the package is also installed on this machine
# with apt-get, checked there (menu entry, MIME database, PATH) and removed again afterwards when it
# was not installed before.
#
# usage: check-package.sh BUILD_DIR
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
source_dir=$(cd "$here/../.." && pwd)
build_dir=$(cd "${1:?usage: check-package.sh BUILD_DIR}" && pwd)

work=$(mktemp -d /tmp/peltosms-package.XXXXXX)
chmod 755 "$work"
user_made=""
cleanup() {
  local pids
  pids=$(pgrep -f "$work" || true)
  [ -n "$pids" ] && kill -9 $pids 2>/dev/null || true
  [ -n "$user_made" ] && userdel "$user_made" 2>/dev/null || true
  rm -rf "$work"
}
trap cleanup EXIT

failures=0
fail() { echo "FAIL: $*" >&2; failures=$((failures + 1)); }
ok() { echo "ok: $*"; }
check() { # description, command...
  local what=$1; shift
  if "$@"; then ok "$what"; else fail "$what"; fi
}
need() { # tool, package
  command -v "$1" >/dev/null || { echo "FAIL: $1 is missing (Debian package $2; scripts/install-deps.sh)" >&2; exit 1; }
}
need dpkg-deb dpkg
need desktop-file-validate desktop-file-utils
need update-mime-database shared-mime-info
need update-desktop-database desktop-file-utils
need xdg-mime xdg-utils
need mimetype libfile-mimeinfo-perl
need groff groff-base

# --- the package ------------------------------------------------------------------------------
deb=$("$source_dir/scripts/package.sh" --build-dir "$build_dir" --output "$work/out" 2>"$work/package.log") || {
  cat "$work/package.log" >&2
  echo "FAIL: scripts/package.sh" >&2
  exit 1
}
ok "package built: $(basename "$deb")"

field() { dpkg-deb -f "$deb" "$1"; }
check "package name" test "$(field Package)" = peltosms
depends=$(field Depends)
for p in firebird3.0-server-core libfbclient2 libqt6widgets6 libqt6serialport6 libcurl4 libsodium23 fonts-noto-cjk \
         qt6-translations-l10n; do
  check "depends on $p" grep -q "\b$p\b" <<<"$depends"
done
check "recommends the office for the spreadsheet export" grep -q "libreoffice-calc" <<<"$(field Recommends)"

root=$work/root
dpkg-deb -x "$deb" "$root"
for f in usr/bin/peltosms usr/bin/peltosms-tool usr/bin/peltosms-phonesim \
         usr/lib/peltosms/peltosms usr/lib/peltosms/peltosms-tool usr/lib/peltosms/phonesim; do
  check "$f runs as a program" test -x "$root/$f"
done
for f in usr/lib/peltosms/img/phone01.bmp usr/lib/peltosms/img/phone02.bmp usr/lib/peltosms/img/phone04.bmp \
         usr/lib/peltosms/img/LED1ON.BMP usr/lib/peltosms/img/LED2ON.BMP usr/lib/peltosms/help/index.html \
         usr/lib/peltosms/temp/export_list.xls usr/lib/peltosms/exl_uno.py usr/share/peltosms/schema.sql \
         usr/share/applications/peltosms.desktop usr/share/mime/packages/peltosms.xml \
         usr/share/icons/hicolor/scalable/apps/peltosms.svg usr/share/icons/hicolor/48x48/apps/peltosms.png \
         usr/share/icons/hicolor/256x256/apps/peltosms.png usr/share/man/man1/peltosms.1.gz \
         usr/share/man/man1/peltosms-tool.1.gz usr/share/man/man1/peltosms-phonesim.1.gz \
         usr/share/doc/peltosms/copyright usr/share/doc/peltosms/changelog.gz; do
  check "$f is in place" test -s "$root/$f"
done
check "the entry is valid" desktop-file-validate "$root/usr/share/applications/peltosms.desktop"
entry() { sed -n "s/^$1=//p" "$root/usr/share/applications/peltosms.desktop"; }
check "the entry's name is Japanese" test "$(entry Name)" = "ペルトSMS"
check "the entry opens a file" grep -q "^peltosms %[fF]$" <<<"$(entry Exec)"
for page in "$root"/usr/share/man/man1/*.1.gz; do
  warnings=$(zcat "$page" | groff -man -ww -z -Tutf8 2>&1 || true)
  check "$(basename "$page") renders without warnings" test -z "$warnings"
  [ -z "$warnings" ] || echo "$warnings" >&2
done
help=$("$root/usr/bin/peltosms-tool" --help 2>&1) && ok "peltosms-tool --help" || fail "peltosms-tool --help: $help"
check "peltosms-tool --help lists its commands" grep -q "^  db " <<<"$help"

# --- the MIME type, as the desktop looks it up --------------------------------------------------
update-mime-database "$root/usr/share/mime" 2>/dev/null # it notes that the folder is not searched
update-desktop-database "$root/usr/share/applications"
mkdir -p "$work/xdg/data" "$work/xdg/config" "$work/files"
: >"$work/files/春の案内.qjb"
xdg() {
  env -i PATH="$PATH" LANG=C.UTF-8 HOME="$work/xdg" XDG_DATA_HOME="$work/xdg/data" XDG_CONFIG_HOME="$work/xdg/config" \
    XDG_CONFIG_DIRS="$work/xdg/config" XDG_DATA_DIRS="$1/usr/share:/usr/share" xdg-mime "${@:2}"
}
mime_checks() { # prefix of the installed files
  check "xdg-mime: a .qjb file is a job file" \
    test "$(xdg "$1" query filetype "$work/files/春の案内.qjb")" = application/x-peltosms-job
  check "xdg-mime: job files open with the program" \
    test "$(xdg "$1" query default application/x-peltosms-job)" = peltosms.desktop
}
mime_checks "$root"

# --- the program as an ordinary user ------------------------------------------------------------
as_user=()
owner=$(id -un)
if [ "$(id -u)" -eq 0 ]; then
  owner=peltosms-pkg$$
  useradd --system --no-create-home --shell /usr/sbin/nologin "$owner"
  user_made=$owner
  as_user=(runuser -u "$owner" --)
fi

# The command prefix that runs a program as that user with a fresh login's environment (no runtime
# folder, no lock folder); into the array "as". Not a function that runs it: a function started in
# the background is a subshell, and a signal to it would not reach the program.
as=()
as_user_in() { # home
  as=("${as_user[@]}" env -i HOME="$1" PATH=/usr/bin:/bin LANG=C.UTF-8 QT_QPA_PLATFORM=offscreen
      PELTOSMS_DIALOG_LOG="$1/dialogs.log")
}
user_env() { # home, command...
  as_user_in "$1"; shift
  "${as[@]}" "$@"
}
wait_for() { # seconds, command...
  local t=$1; shift
  for _ in $(seq $((t * 5))); do "$@" && return 0; sleep 0.2; done
  return 1
}
stopped=""
stop() { # pid: SIGTERM; its exit status lands in $stopped
  # runuser answers a signal of its own by killing the session; the program itself gets this one.
  local target=$1 child
  if [ ${#as_user[@]} -gt 0 ]; then
    child=$(pgrep -P "$1" | head -n 1 || true)
    target=${child:-$1}
  fi
  kill -TERM "$target" 2>/dev/null || true
  stopped=0
  wait "$1" || stopped=$?
}

program_checks() { # prefix of the installed files, label
  local prefix=$1 label=$2
  local home=$work/home-$label
  mkdir -p "$home"
  [ -n "$user_made" ] && chown "$owner" "$home"
  local data=$home/.local/share/qarvo
  echo "--- the program from $prefix as $owner, home $home"

  # First start: the launcher prepares the folders and the database; the program creates its own
  # folder and shows the window that asks for the storage folder.
  as_user_in "$home"
  "${as[@]}" "$prefix/usr/bin/peltosms" >"$home/first.out" 2>&1 &
  local pid=$!
  check "$label first start: the database is created in the home folder" \
    wait_for 60 test -s "$data/common/SMSDB.FDB"
  check "$label first start: the program's folders are created" \
    wait_for 30 test -d "$data/peltosms/log" -a -d "$data/peltosms/history"
  sleep 2
  check "$label first start: it waits in the storage-folder window" kill -0 "$pid"
  stop "$pid"
  check "$label first start: ends cleanly on SIGTERM" test "$stopped" = 0
  [ -n "$user_made" ] && check "$label the files belong to the user" \
    test "$(stat -c %U "$data/common/SMSDB.FDB")" = "$owner"

  # With a storage folder chosen and one phone line configured, the main window comes up on the
  # database, the package's phone simulator connects as the line, and a job file opened from the
  # file manager (a second start with the file) reaches the running program.
  local port=$((20000 + RANDOM % 20000))
  printf '[FILE]\r\nFILE_DIR=%s\r\n[ADAPTA]\r\nCOUNT=1\r\nPORT_NO_1=%s\r\nDEVICE_INDEX_1=0\r\n' \
    "$home/PeltoData" "$port" >"$data/peltosms/peltosms.ini"
  [ -n "$user_made" ] && chown -R "$owner" "$home"
  "$prefix/usr/bin/peltosms-phonesim" --port "$port" --own-number 09011112222 >"$home/phone.out" 2>&1 &
  local phone=$!
  "${as[@]}" "$prefix/usr/bin/peltosms" >"$home/second.out" 2>&1 &
  pid=$!
  # the application log and the configuration file are Shift_JIS
  applog() { cat "$home"/PeltoData/log/peltosms*.txt 2>/dev/null | iconv -f CP932 -t UTF-8; }
  log_has() { applog | grep -qF "$1"; }
  check "$label the main window is up with the database open" wait_for 60 log_has "有効回線数=1"
  check "$label the phone line connects" wait_for 60 log_has "のTCP通信が接続されました。 TEL:09011112222"
  check "$label the main window is ready" wait_for 60 log_has "TfrmFrame.FormCreate end"
  local job=$home/ジョブ.qjb
  printf '{"Title": "案内", "Message": "こんにちは", "FileNameDt": "2026/12/13 09:00:00"}' |
    user_env "$home" "$prefix/usr/bin/peltosms-tool" job write - "$job" >/dev/null
  check "$label a second start with a file hands it over" user_env "$home" "$prefix/usr/bin/peltosms" "$job"
  check "$label the running program takes the file" \
    wait_for 30 log_has "TfrmFrame.OnCopyData DataFilePath=$job"
  ini_has() { iconv -f CP932 -t UTF-8 "$data/peltosms/peltosms.ini" | grep -qF "$1"; }
  check "$label the file is first in the recent files" wait_for 10 ini_has "No.0=$job"
  check "$label it showed no message" test ! -s "$home/dialogs.log"
  check "$label still running" kill -0 "$pid"
  stop "$pid"
  check "$label ends cleanly on SIGTERM" test "$stopped" = 0
  kill "$phone" 2>/dev/null || true
  wait "$phone" 2>/dev/null || true

  # A job file opened while the program does not run: the program asks to start it first.
  local rc=0
  user_env "$home" "$prefix/usr/bin/peltosms" "$job" >/dev/null 2>&1 || rc=$?
  check "$label a file without a running program is refused" test "$rc" = 1
  check "$label ... with its message" grep -q "先にメイン画面を開いておいてください。" "$home/dialogs.log"
  if [ "$failures" -gt 0 ]; then
    for f in "$home"/*.out "$home/dialogs.log"; do [ -s "$f" ] && { echo "== $f"; cat "$f"; }; done >&2
    applog | tail -40 >&2 || true
  fi
}
program_checks "$root" scratch

# --- on this machine, through apt ---------------------------------------------------------------
if [ "$(id -u)" -eq 0 ] && { [ -n "${CI:-}" ] || [ "${PELTOSMS_PACKAGE_INSTALL:-}" = 1 ]; }; then
  was_installed=""
  dpkg-query -W -f='${Status}' peltosms 2>/dev/null | grep -q "install ok installed" && was_installed=1
  cp "$deb" "$work/peltosms.deb"
  chmod 644 "$work/peltosms.deb"
  if DEBIAN_FRONTEND=noninteractive apt-get install -y --no-install-recommends "$work/peltosms.deb" \
       >"$work/apt.log" 2>&1; then
    ok "apt-get install ./$(basename "$deb")"
    check "installed: peltosms-tool is on the PATH" test "$(command -v peltosms-tool)" = /usr/bin/peltosms-tool
    check "installed: the menu entry" test -s /usr/share/applications/peltosms.desktop
    check "installed: the desktop database knows the job files" \
      grep -q "application/x-peltosms-job=peltosms.desktop" /usr/share/applications/mimeinfo.cache
    mime_checks ""
    program_checks "" system
  else
    cat "$work/apt.log" >&2
    fail "apt-get install ./$(basename "$deb")"
  fi
  if [ -z "$was_installed" ]; then
    DEBIAN_FRONTEND=noninteractive apt-get remove -y peltosms >/dev/null 2>&1 || fail "apt-get remove peltosms"
  fi
else
  echo "skipped: installing on this machine (root with CI or PELTOSMS_PACKAGE_INSTALL=1)"
fi

if [ "$failures" -gt 0 ]; then
  echo "$failures check(s) failed" >&2
  exit 1
fi
echo "all package checks passed"
