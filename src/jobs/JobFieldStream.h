#pragma once

#include "PeltoTelObject.h"
#include "Streams.h"

#include <array>

// Writes and reads the fields that ForEachField lists, in the job file's encodings.
namespace JobFieldStream {

struct Writer
{
    TBaseStream &s;

    void operator()(const char *, qint16 v) const { StreamIo::WriteInt16(s, v); }
    void operator()(const char *, qint32 v) const { StreamIo::WriteInt32(s, v); }
    void operator()(const char *, qint64 v) const { StreamIo::WriteInt64(s, v); }
    void operator()(const char *, bool v) const { StreamIo::WriteBool(s, v); }
    void operator()(const char *, double v) const { StreamIo::WriteDateTime(s, v); }
    void operator()(const char *, const QString &v) const { StreamIo::WriteText(s, v); }
    template <size_t N> void operator()(const char *, const std::array<QString, N> &v) const
    {
        for (const QString &item : v)
            StreamIo::WriteText(s, item);
    }
    template <size_t N> void operator()(const char *, const std::array<double, N> &v) const
    {
        for (double item : v)
            StreamIo::WriteDateTime(s, item);
    }
    void operator()(const char *, TJobRows<const TCallDataList> v) const
    {
        v.Rows.TCallDataList::SaveToStream(s);
    }
    void operator()(const char *, TJobFileVersion<const QString>) const
    {
        StreamIo::WriteText(s, TPeltoTelObject::CurrentFileVersion);
    }
};

struct Reader
{
    TBaseStream &s;

    void operator()(const char *, qint16 &v) const { v = StreamIo::ReadInt16(s); }
    void operator()(const char *, qint32 &v) const { v = StreamIo::ReadInt32(s); }
    void operator()(const char *, qint64 &v) const { v = StreamIo::ReadInt64(s); }
    void operator()(const char *, bool &v) const { v = StreamIo::ReadBool(s); }
    void operator()(const char *, double &v) const { v = StreamIo::ReadDateTime(s); }
    void operator()(const char *, QString &v) const { v = StreamIo::ReadText(s); }
    template <size_t N> void operator()(const char *, std::array<QString, N> &v) const
    {
        for (QString &item : v)
            item = StreamIo::ReadText(s);
    }
    template <size_t N> void operator()(const char *, std::array<double, N> &v) const
    {
        for (double &item : v)
            item = StreamIo::ReadDateTime(s);
    }
    void operator()(const char *, TJobRows<TCallDataList> v) const
    {
        v.Rows.TCallDataList::LoadFromStream(s);
    }
    void operator()(const char *, TJobFileVersion<QString> v) const { v.Value = StreamIo::ReadText(s); }
};

} // namespace JobFieldStream
