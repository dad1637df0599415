#pragma once

#include <QString>

// What a path names, for the places that open files the operator gives (job files, destination
// lists, the tool's inputs and targets). Only a regular file is ever opened: reading a named pipe
// waits for a writer that may never come, and a folder, a device or a socket is no job file.
namespace FileKind {

enum class Kind {
    Regular,
    Missing, // also a symbolic link whose target does not exist
    Directory,
    Fifo,
    Device,
    Socket,
    Other,
};

// The kind of the file the path names, symbolic links followed. Never opens the file.
Kind of(const QString &path);
// The kind in the operator's words ("フォルダ", "名前付きパイプ", ...); empty for Regular and Missing.
QString name(Kind kind);
// Why such a file is refused, in the place of the system's error text of a failed opening:
// "通常のファイルではないため使えません（kind）".
QString reason(Kind kind);
inline const QString MsgNotRegularReason = QStringLiteral("通常のファイルではないため使えません（%1）");
// The whole message for the operator: "「path」は通常のファイルではないため使えません（kind）。"
QString notRegularMessage(const QString &path, Kind kind);

// Opens an existing file for reading without ever waiting on it: a named pipe without a writer
// or a device is refused before anything is read. Returns the descriptor (close-on-exec,
// blocking) of a regular file; -1 otherwise, with *kind telling what the path is (Regular with
// errno set when the file could not be opened at all, for example for want of permission).
int openRegularForRead(const QString &path, Kind *kind);

// True when the file exists and this process may write it (an immutable file cannot be written,
// also by root).
bool writable(const QString &path);

} // namespace FileKind
