#pragma once

#include <QString>

#include <functional>

// Opens a file with the program the desktop has for its kind (the spreadsheet program for a
// workbook, the editor for a CSV file); the program stays open on its own.
namespace DesktopOpen {

// True when the program was started.
bool open(const QString &path);

// Replaces the opener while the returned object lives (tests record instead of starting programs).
class Override
{
public:
    explicit Override(std::function<bool(const QString &)> opener);
    ~Override();
    Override(const Override &) = delete;
    Override &operator=(const Override &) = delete;
};

} // namespace DesktopOpen
