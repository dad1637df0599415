#include "StreamClass.h"

#include "Cp932.h"
#include "FileKind.h"
#include "StreamErrors.h"
#include "Streams.h"

#include <QDir>
#include <QFileInfo>
#include <QRandomGenerator>
#include <QtEndian>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <limits>
#include <system_error>

#ifndef Q_OS_WIN
#include <fcntl.h>
#include <unistd.h>
#endif

// ---------------------------------------------------------------------------------------------
// TAssignObject, TStreamClass

TAssignObject::~TAssignObject() = default;

QString TAssignObject::ClassName() const
{
    return QStringLiteral("TAssignObject");
}

void TAssignObject::Assign(const TAssignObject &source)
{
    source.AssignTo(*this);
}

void TAssignObject::AssignTo(TAssignObject &destination) const
{
    throw EConvertError(StreamMessages::CannotAssign.arg(ClassName(), destination.ClassName()));
}

QString TStreamClass::ClassName() const
{
    return QStringLiteral("TStreamClass");
}

void TStreamClass::SaveToStream(TBaseStream &) const
{
    throw EStreamError(ClassName() + StreamMessages::SaveNotImplemented);
}

void TStreamClass::LoadFromStream(TBaseStream &)
{
    throw EStreamError(ClassName() + StreamMessages::LoadNotImplemented);
}

namespace {

constexpr int SaveMode =
    TFileStream::fmRead | TFileStream::fmWrite | TFileStream::fmCreate | TFileStream::fmShareRead;
constexpr int LoadMode = TFileStream::fmRead | TFileStream::fmShareRead;

// A new file beside the target, named after it. Errors name the file the operator asked for.
std::unique_ptr<TFileStream> createTemporaryBeside(const QString &target, const QString &shownName)
{
    const QFileInfo info(target);
    const QString base = info.dir().filePath(info.fileName().left(64));
    for (int attempt = 0;; ++attempt) {
        const QString name = base + QLatin1Char('.') +
                             QString::number(QRandomGenerator::global()->generate(), 16) +
                             QStringLiteral(".tmp");
        try {
            return std::make_unique<TFileStream>(name, SaveMode | TFileStream::fmCreateNew, shownName);
        } catch (const EStreamError &) {
            if (attempt >= 8 || !QFileInfo::exists(name))
                throw;
        }
    }
}

// Puts the written file in the target's place in one step: the target is either the old file or
// the new one, never a mixture.
void replaceTarget(const QString &temporary, const QString &target, const QString &shownName)
{
    if (QFileInfo::exists(target)) {
        // Keep the permissions of the file being replaced (best effort).
        QFile::setPermissions(temporary, QFile::permissions(target));
    }
    std::error_code ec;
    std::filesystem::rename(std::filesystem::path(temporary.toStdU16String()),
                            std::filesystem::path(target.toStdU16String()), ec);
    if (ec)
        throw EStreamError(StreamMessages::OpenError.arg(QDir::toNativeSeparators(shownName),
                                                         QString::fromLocal8Bit(ec.message())));
#ifndef Q_OS_WIN
    // Make the new directory entry itself durable (best effort).
    const QByteArray dir = QFile::encodeName(QFileInfo(target).absolutePath());
    const int fd = ::open(dir.constData(), O_RDONLY | O_DIRECTORY);
    if (fd >= 0) {
        (void)::fsync(fd);
        ::close(fd);
    }
#endif
}

} // namespace

void TStreamClass::SaveToFile(const QString &fileName) const
{
    // A symbolic link stays a link: the file it points to is the one replaced.
    QString target = fileName;
    const QFileInfo info(fileName);
    const QString shown = QDir::toNativeSeparators(fileName);
    if (info.isSymLink()) {
        // a link to nothing is not replaced by a file of its own
        if (info.canonicalFilePath().isEmpty())
            throw EStreamError(StreamMessages::OpenError.arg(shown, qt_error_string(ENOENT)));
        target = info.canonicalFilePath();
    }
    // Only a regular file is replaced (never a folder, a named pipe or a device), and only one
    // this process may write: a read-only job file stays as it is, as writing into it would fail.
    const FileKind::Kind kind = FileKind::of(target);
    if (kind != FileKind::Kind::Regular && kind != FileKind::Kind::Missing)
        throw EStreamError(StreamMessages::OpenError.arg(shown, FileKind::reason(kind)));
    if (kind == FileKind::Kind::Regular && !FileKind::writable(target)) {
        const int error = errno;
        throw EStreamError(StreamMessages::OpenError.arg(shown, qt_error_string(error)));
    }

    std::unique_ptr<TFileStream> file = createTemporaryBeside(target, fileName);
    TFileStream *const raw = file.get();
    const QString temporary = raw->FileName();
    try {
        TBufferedStream stream(std::move(file), 0, TBufferedStream::DefaultBufferSize);
        SaveToStream(stream);
        stream.Flush(); // the buffer, then the file's data to the disk
        raw->Close();
    } catch (...) {
        QFile::remove(temporary);
        throw;
    }
    try {
        replaceTarget(temporary, target, fileName);
    } catch (...) {
        QFile::remove(temporary);
        throw;
    }
}

void TStreamClass::LoadFromFile(const QString &fileName)
{
    TBufferedStream stream(std::make_unique<TFileStream>(fileName, LoadMode),
                           TBufferedStream::DefaultBufferSize, 0);
    LoadFromStream(stream);
}

// ---------------------------------------------------------------------------------------------
// StreamIo

namespace StreamIo {

namespace {

template <typename T> void writeLe(TBaseStream &s, T v)
{
    const T le = qToLittleEndian(v);
    s.Write(&le, sizeof le);
}

template <typename T> T readLe(TBaseStream &s)
{
    T le;
    if (s.Read(&le, sizeof le) != qint64(sizeof le))
        throw EStreamError(StreamMessages::ReadLess);
    return qFromLittleEndian(le);
}

} // namespace

void WriteInt16(TBaseStream &s, qint16 v)
{
    writeLe(s, v);
}

void WriteInt32(TBaseStream &s, qint32 v)
{
    writeLe(s, v);
}

void WriteInt64(TBaseStream &s, qint64 v)
{
    writeLe(s, v);
}

void WriteBool(TBaseStream &s, bool v)
{
    const char b = v ? 1 : 0;
    s.Write(&b, 1);
}

void WriteDateTime(TBaseStream &s, double v)
{
    quint64 bits;
    std::memcpy(&bits, &v, sizeof bits);
    writeLe(s, bits);
}

void WriteText(TBaseStream &s, const QString &text)
{
    if (text.isEmpty()) {
        WriteInt32(s, 0);
        return;
    }
    // The count and the bytes go to the stream in one write; the scratch keeps its storage.
    thread_local QByteArray record;
    record.resize(4);
    Cp932::appendFromUnicode(text, record);
    const qsizetype n = record.size() - 4;
    if (n > std::numeric_limits<qint32>::max())
        throw EStreamError(StreamMessages::WriteError.arg(qt_error_string(EFBIG)));
    qToLittleEndian(qint32(n), record.data());
    s.Write(record.constData(), record.size());
}

qint16 ReadInt16(TBaseStream &s)
{
    return readLe<qint16>(s);
}

qint32 ReadInt32(TBaseStream &s)
{
    return readLe<qint32>(s);
}

qint64 ReadInt64(TBaseStream &s)
{
    return readLe<qint64>(s);
}

bool ReadBool(TBaseStream &s)
{
    char b;
    if (s.Read(&b, 1) != 1)
        throw EStreamError(StreamMessages::ReadLess);
    return b != 0;
}

double ReadDateTime(TBaseStream &s)
{
    const quint64 bits = readLe<quint64>(s);
    double v;
    std::memcpy(&v, &bits, sizeof v);
    return v;
}

QString ReadText(TBaseStream &s)
{
    const qint32 n = ReadInt32(s);
    if (n < 0)
        throw EStreamError(StreamMessages::InvalidFormat);
    if (n == 0)
        return QString();
    if (!s.HasRemaining(n))
        throw EStreamError(StreamMessages::ReadLess);
    char small[256];
    QByteArray large;
    char *buf = small;
    if (n > qint32(sizeof small)) {
        large.resize(n);
        buf = large.data();
    }
    if (s.Read(buf, n) != n)
        throw EStreamError(StreamMessages::ReadLess);
    return Cp932::toUnicode(QByteArrayView(buf, n));
}

qint32 ReadCount(TBaseStream &s, qint64 minItemBytes)
{
    const qint32 n = ReadInt32(s);
    if (n < 0)
        throw EStreamError(StreamMessages::InvalidFormat);
    if (n > 0 && !s.HasRemaining(qint64(n) * minItemBytes))
        throw EStreamError(StreamMessages::ReadLess);
    return n;
}

} // namespace StreamIo
