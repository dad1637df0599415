#pragma once

#include "PeltoTelObject.h"
#include "StreamErrors.h"
#include "Streams.h"

#include <QByteArray>
#include <QFile>
#include <QString>

#include <gtest/gtest.h>

#include <functional>
#include <iosfwd>
#include <ostream>

inline void PrintTo(const QString &s, std::ostream *os)
{
    *os << '"' << s.toStdString() << '"';
}

inline void PrintTo(const QByteArray &b, std::ostream *os)
{
    *os << b.size() << " bytes: " << b.left(64).toHex(' ').toStdString() << (b.size() > 64 ? " ..." : "");
}

inline QByteArray readAll(const QString &path)
{
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly))
        return {};
    return f.readAll();
}

inline void writeAll(const QString &path, const QByteArray &bytes)
{
    QFile f(path);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
    ASSERT_EQ(f.write(bytes), bytes.size());
}

inline QByteArray savedBytes(const TStreamClass &object)
{
    TMemoryStream out;
    object.SaveToStream(out);
    return out.Bytes();
}

// The message of the EJobError the call raises; empty when it raises nothing.
inline QString errorOf(const std::function<void()> &call)
{
    try {
        call();
    } catch (const EJobError &e) {
        return e.Message();
    }
    return QString();
}

// Little-endian pieces of a fixture.
inline QByteArray le32(qint32 v)
{
    QByteArray b(4, '\0');
    for (int i = 0; i < 4; ++i)
        b[i] = char((quint32(v) >> (8 * i)) & 0xFF);
    return b;
}
