#pragma once

#include <QString>

#include <functional>

class QObject;

// Opens a file with the program the desktop has for its kind (the spreadsheet program for a
// workbook, the editor for a CSV file); the program stays open on its own.
namespace DesktopOpen {

// How long the desktop's opener may take to report that it found no program for the file.
inline constexpr int ReportMs = 10000;

// Starts the desktop's opener for the file and returns at once. When it cannot be started, or it
// ends within ReportMs without having started a program (on Linux xdg-open ends with a failure
// status when no program is registered for the file's type), `failed` runs on the thread of
// `context`, which must run events, with the opener's reason for the log. Nothing runs once the
// context is gone.
void open(const QString &path, QObject *context, std::function<void(const QString &reason)> failed);

// The same, waiting for the outcome without letting events run: true when a program was started.
// Blocks up to ReportMs (as long when the opener runs the program itself).
bool open(const QString &path);

// Replaces the opener while the returned object lives (tests record instead of starting
// programs): the function's false counts as a failure.
class Override
{
public:
    explicit Override(std::function<bool(const QString &)> opener);
    ~Override();
    Override(const Override &) = delete;
    Override &operator=(const Override &) = delete;
};

} // namespace DesktopOpen
