#pragma once

#include <QString>

#include <ostream>

// Qt texts as readable UTF-8 in test failure messages.
inline void PrintTo(const QString &s, std::ostream *os)
{
    *os << '"' << s.toStdString() << '"';
}
