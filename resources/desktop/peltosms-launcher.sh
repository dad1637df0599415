#!/bin/sh
# Starts PeltoSMS for the user who is logged in.
#
# Before the program starts, "peltosms-tool db init" prepares what an installer prepares once per
# machine elsewhere: this user's data folders and an empty database at the default place. A database
# that exists is only brought up to date (what an earlier version lacks is added), so it is quick on
# every later start. When it cannot do its work it says why on standard error, and the program then
# shows the operator what is missing.
#
# The programs live in the package's own folder with their images, help and template beside them.
here=$(dirname "$(readlink -f "$0")")
progdir=$(readlink -f "$here/../lib/peltosms")
"$progdir/peltosms-tool" db init >/dev/null
exec "$progdir/peltosms" "$@"
