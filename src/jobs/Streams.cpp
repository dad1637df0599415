#include "Streams.h"

#include "FileKind.h"
#include "StreamErrors.h"

#include <QDir>

#include <algorithm>
#include <cerrno>
#include <cstring>

#ifdef Q_OS_WIN
#include <io.h>
#else
#include <unistd.h>
#endif

namespace {

[[noreturn]] void raise(const QString &message)
{
    throw EStreamError(message);
}

// The operating system's text for the last error of a file, or for an error number.
QString osText(const QFile &file)
{
    const QString text = file.errorString();
    return text.isEmpty() ? qt_error_string(EIO) : text;
}

} // namespace

// ---------------------------------------------------------------------------------------------
// TBaseStream

TBaseStream::~TBaseStream() = default;

void TBaseStream::SetStrict(bool on)
{
    FStrict = on;
}

bool TBaseStream::Eof()
{
    return Remaining() == 0;
}

bool TBaseStream::HasRemaining(qint64 count)
{
    return count <= 0 || Remaining() >= count;
}

void TBaseStream::Flush()
{}

void TBaseStream::CopyFrom(TBaseStream &source)
{
    const bool wasStrict = source.Strict();
    source.SetStrict(false);
    try {
        char chunk[CopyChunk];
        while (!source.Eof()) {
            const qint64 n = source.Read(chunk, CopyChunk);
            if (n <= 0)
                break;
            Write(chunk, n);
        }
    } catch (...) {
        source.SetStrict(wasStrict);
        throw;
    }
    source.SetStrict(wasStrict);
}

// ---------------------------------------------------------------------------------------------
// TFilterStream

TFilterStream::TFilterStream(std::unique_ptr<TBaseStream> inner)
    : FInner(std::move(inner))
{
    FCanRead = FInner->CanRead();
    FCanWrite = FInner->CanWrite();
    FStrict = FInner->Strict();
}

TFilterStream::~TFilterStream() = default;

void TFilterStream::SetStrict(bool on)
{
    FStrict = on;
    FInner->SetStrict(on);
}

qint64 TFilterStream::Write(const void *buffer, qint64 count)
{
    return FInner->Write(buffer, count);
}

qint64 TFilterStream::Read(void *buffer, qint64 count)
{
    return FInner->Read(buffer, count);
}

qint64 TFilterStream::Remaining()
{
    return FInner->Remaining();
}

bool TFilterStream::HasRemaining(qint64 count)
{
    return FInner->HasRemaining(count);
}

// ---------------------------------------------------------------------------------------------
// TFileStream

TFileStream::TFileStream(const QString &fileName, int mode, const QString &nameInMessages)
    : FFileName(fileName)
    , FShownName(QDir::toNativeSeparators(nameInMessages.isEmpty() ? fileName : nameInMessages))
    , FFile(fileName)
{
    FCanRead = (mode & fmRead) != 0;
    FCanWrite = (mode & fmWrite) != 0;
    if (!FCanRead && !FCanWrite)
        raise(StreamMessages::NoAccess);

    // Others' access (fmShareRead, fmShareWrite) is not enforced where the system has no such
    // locks; the file is always opened unbuffered, the buffering is TBufferedStream's.
    QIODevice::OpenMode open = QIODevice::Unbuffered;
    if (FCanRead)
        open |= QIODevice::ReadOnly;
    if (FCanWrite)
        open |= QIODevice::WriteOnly;
    if (mode & fmCreateNew)
        open |= QIODevice::WriteOnly | QIODevice::NewOnly;
    else if (mode & fmCreate)
        open |= QIODevice::WriteOnly | QIODevice::Truncate;
    else
        open |= QIODevice::ExistingOnly;
    if (!(mode & (fmCreate | fmCreateNew)) && !FCanWrite) {
        // An existing file to read: only a regular one, opened without waiting on it (a named
        // pipe would block until someone writes to it).
        FileKind::Kind kind = FileKind::Kind::Regular;
        const int fd = FileKind::openRegularForRead(fileName, &kind);
        if (fd < 0) {
            const int error = errno;
            if (kind != FileKind::Kind::Regular && kind != FileKind::Kind::Missing)
                raise(StreamMessages::OpenError.arg(FShownName, FileKind::reason(kind)));
            raise(StreamMessages::OpenError.arg(FShownName, qt_error_string(error)));
        }
        if (!FFile.open(fd, open & ~QIODevice::ExistingOnly, QFileDevice::AutoCloseHandle))
            raise(StreamMessages::OpenError.arg(FShownName, osText(FFile)));
        return;
    }
    if (!FFile.open(open))
        raise(StreamMessages::OpenError.arg(FShownName, osText(FFile)));
}

TFileStream::~TFileStream()
{
    FFile.close();
}

qint64 TFileStream::Write(const void *buffer, qint64 count)
{
    if (count <= 0)
        return 0;
    if (!FCanWrite || !FFile.isOpen())
        raise(StreamMessages::WriteError.arg(qt_error_string(EBADF)));
    const char *p = static_cast<const char *>(buffer);
    qint64 done = 0;
    // A short write is retried once more so that the system names its reason (a full disk).
    while (done < count) {
        const qint64 n = FFile.write(p + done, count - done);
        if (n < 0)
            raise(StreamMessages::WriteError.arg(osText(FFile)));
        if (n == 0)
            break;
        done += n;
    }
    if (FStrict && done < count)
        raise(StreamMessages::ReadLess);
    return done;
}

qint64 TFileStream::Read(void *buffer, qint64 count)
{
    if (count <= 0)
        return 0;
    if (!FCanRead || !FFile.isOpen())
        raise(StreamMessages::ReadError.arg(qt_error_string(EBADF)));
    const qint64 n = FFile.read(static_cast<char *>(buffer), count);
    if (n < 0)
        raise(StreamMessages::ReadError.arg(osText(FFile)));
    if (FStrict && n < count)
        raise(StreamMessages::ReadLess);
    return n;
}

qint64 TFileStream::Remaining()
{
    return std::max<qint64>(0, Size() - Position());
}

void TFileStream::Flush()
{
    if (!FFile.isOpen() || !FCanWrite)
        return;
#ifdef Q_OS_WIN
    const int rc = ::_commit(FFile.handle());
#else
    const int rc = ::fsync(FFile.handle());
#endif
    if (rc != 0)
        raise(StreamMessages::WriteError.arg(qt_error_string(errno)));
}

qint64 TFileStream::Position()
{
    if (!FFile.isOpen())
        raise(StreamMessages::IoError.arg(qt_error_string(EBADF)));
    return FFile.pos();
}

qint64 TFileStream::Size()
{
    if (!FFile.isOpen())
        raise(StreamMessages::IoError.arg(qt_error_string(EBADF)));
    FFile.unsetError();
    const qint64 size = FFile.size();
    if (FFile.error() != QFileDevice::NoError)
        raise(StreamMessages::IoError.arg(osText(FFile)));
    return size;
}

void TFileStream::Seek(qint64 position)
{
    if (!FFile.isOpen() || !FFile.seek(position))
        raise(StreamMessages::SeekError.arg(FFile.isOpen() ? osText(FFile) : qt_error_string(EBADF)));
}

void TFileStream::Truncate()
{
    if (!FFile.isOpen() || !FFile.resize(FFile.pos()))
        raise(StreamMessages::TruncateError.arg(FShownName,
                                                FFile.isOpen() ? osText(FFile) : qt_error_string(EBADF)));
}

void TFileStream::Close()
{
    if (!FFile.isOpen())
        return;
    FFile.unsetError();
    FFile.close();
    if (FFile.error() != QFileDevice::NoError)
        raise(StreamMessages::CloseError.arg(FShownName, osText(FFile)));
}

void TFileStream::CloseAndDelete()
{
    Close();
    if (!FFile.remove())
        raise(StreamMessages::DeleteError.arg(QDir::toNativeSeparators(FFileName), osText(FFile)));
}

// ---------------------------------------------------------------------------------------------
// TMemoryStream

TMemoryStream::TMemoryStream()
{
    FCanRead = FCanWrite = true;
}

TMemoryStream::TMemoryStream(const QByteArray &bytes)
    : FBytes(bytes)
{
    FCanRead = FCanWrite = true;
}

qint64 TMemoryStream::Write(const void *buffer, qint64 count)
{
    if (count <= 0)
        return 0;
    const qint64 end = FPosition + count;
    if (FPosition > FBytes.size()) // written after a seek beyond the end: the gap reads as zeros
        FBytes.append(FPosition - FBytes.size(), '\0');
    if (end > FBytes.size())
        FBytes.resize(end);
    std::memcpy(FBytes.data() + FPosition, buffer, size_t(count));
    FPosition = end;
    return count;
}

qint64 TMemoryStream::Read(void *buffer, qint64 count)
{
    if (count <= 0)
        return 0;
    const qint64 n = std::min(count, Remaining());
    if (n > 0)
        std::memcpy(buffer, FBytes.constData() + FPosition, size_t(n));
    FPosition += n;
    if (FStrict && n < count)
        raise(StreamMessages::ReadLess);
    return n;
}

qint64 TMemoryStream::Remaining()
{
    return std::max<qint64>(0, FBytes.size() - FPosition);
}

void TMemoryStream::Seek(qint64 position)
{
    if (position < 0)
        raise(StreamMessages::SeekError.arg(qt_error_string(EINVAL)));
    FPosition = position;
}

void TMemoryStream::Truncate()
{
    FBytes.resize(std::min<qint64>(FPosition, FBytes.size()));
}

// ---------------------------------------------------------------------------------------------
// TBufferedStream

namespace {
int checkedSize(int size)
{
    if (size == -1)
        return TBufferedStream::DefaultBufferSize;
    if (size < 0 || size == 1)
        throw EStreamCreate(StreamMessages::InvalidBufferSize);
    return size;
}
} // namespace

TBufferedStream::TBufferedStream(std::unique_ptr<TBaseStream> inner, int readBufferSize, int writeBufferSize)
    : TFilterStream(std::move(inner))
{
    const int readSize = checkedSize(readBufferSize);
    const int writeSize = checkedSize(writeBufferSize);
    if (FInner->CanRead() && readSize > 0) {
        FReadSize = readSize;
        FReadBuf = std::make_unique<char[]>(size_t(readSize));
        // The read-ahead may come up short at the end; the strict check is made here instead.
        FInner->SetStrict(false);
    }
    if (FInner->CanWrite() && writeSize > 0) {
        FWriteSize = writeSize;
        FWriteBuf = std::make_unique<char[]>(size_t(writeSize));
    }
}

TBufferedStream::~TBufferedStream()
{
    try {
        WriteBuffer();
    } catch (...) {
        // Reported by Flush() to those who asked; a destructor has nobody to tell.
    }
    FReadBuf.reset();
    FWriteBuf.reset();
    FInner->SetStrict(true);
}

void TBufferedStream::SetStrict(bool on)
{
    if (FReadBuf)
        FStrict = on;
    else
        TFilterStream::SetStrict(on);
}

void TBufferedStream::WriteBuffer()
{
    if (FWriteLen == 0)
        return;
    const qint64 len = FWriteLen;
    FWriteLen = 0;
    const qint64 n = FInner->Write(FWriteBuf.get(), len);
    if (FStrict && n < len)
        raise(StreamMessages::ReadLess);
}

qint64 TBufferedStream::Write(const void *buffer, qint64 count)
{
    if (count <= 0)
        return 0;
    if (!FWriteBuf) {
        const qint64 n = FInner->Write(buffer, count);
        if (FStrict && n < count)
            raise(StreamMessages::ReadLess);
        return n;
    }
    const char *src = static_cast<const char *>(buffer);
    const qint64 space = FWriteSize - FWriteLen;
    if (count <= space) {
        std::memcpy(FWriteBuf.get() + FWriteLen, src, size_t(count));
        FWriteLen += count;
        return count;
    }
    // Fill the buffer, hand it on, then write the rest directly or start the next buffer.
    std::memcpy(FWriteBuf.get() + FWriteLen, src, size_t(space));
    FWriteLen = FWriteSize;
    WriteBuffer();
    const qint64 rest = count - space;
    if (rest >= FWriteSize) {
        const qint64 n = FInner->Write(src + space, rest);
        if (n < rest) {
            if (FStrict)
                raise(StreamMessages::ReadLess);
            return space + std::max<qint64>(0, n);
        }
    } else {
        std::memcpy(FWriteBuf.get(), src + space, size_t(rest));
        FWriteLen = rest;
    }
    return count;
}

qint64 TBufferedStream::Read(void *buffer, qint64 count)
{
    if (count <= 0)
        return 0;
    if (!FReadBuf)
        return FInner->Read(buffer, count);
    if (FWriteLen > 0) // bytes written through this stream come before what is read next
        WriteBuffer();
    char *dst = static_cast<char *>(buffer);
    const qint64 held = FReadLen - FReadPos;
    if (count <= held) {
        std::memcpy(dst, FReadBuf.get() + FReadPos, size_t(count));
        FReadPos += count;
        return count;
    }
    // Take what the buffer holds, then read the rest directly or refill the buffer once.
    std::memcpy(dst, FReadBuf.get() + FReadPos, size_t(held));
    FReadPos = FReadLen = 0;
    qint64 got = held;
    const qint64 rest = count - held;
    if (rest >= FReadSize) {
        got += std::max<qint64>(0, FInner->Read(dst + held, rest));
    } else {
        FReadLen = std::max<qint64>(0, FInner->Read(FReadBuf.get(), FReadSize));
        const qint64 take = std::min(rest, FReadLen);
        std::memcpy(dst + held, FReadBuf.get(), size_t(take));
        FReadPos = take;
        got += take;
    }
    if (FStrict && got < count)
        raise(StreamMessages::ReadLess);
    return got;
}

qint64 TBufferedStream::Remaining()
{
    return (FReadLen - FReadPos) + FInner->Remaining();
}

bool TBufferedStream::HasRemaining(qint64 count)
{
    const qint64 held = FReadLen - FReadPos;
    return count <= held || held + FInner->Remaining() >= count;
}

void TBufferedStream::Flush()
{
    WriteBuffer();
    FInner->Flush();
}
