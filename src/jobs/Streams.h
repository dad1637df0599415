#pragma once

#include <QByteArray>
#include <QFile>
#include <QString>

#include <memory>

// The byte streams job files are written and read through. Every stream has three flags:
// can-read, can-write and strict. Strict (on by default) turns a read or write that moves fewer
// bytes than asked for into the error "Read less than expected".
class TBaseStream
{
public:
    TBaseStream() = default;
    virtual ~TBaseStream();
    TBaseStream(const TBaseStream &) = delete;
    TBaseStream &operator=(const TBaseStream &) = delete;

    bool CanRead() const { return FCanRead; }
    bool CanWrite() const { return FCanWrite; }
    bool Strict() const { return FStrict; }

    virtual void SetStrict(bool on);
    // Returns the bytes written.
    virtual qint64 Write(const void *buffer, qint64 count) = 0;
    // Returns the bytes read.
    virtual qint64 Read(void *buffer, qint64 count) = 0;
    // True when Remaining() is 0.
    virtual bool Eof();
    // Bytes left to read.
    virtual qint64 Remaining() = 0;
    // True when at least count bytes are left to read. Streams that can answer without asking
    // the operating system answer here.
    virtual bool HasRemaining(qint64 count);
    virtual void Flush();
    // Copies the source from its position to its end, 4096 bytes at a time; the source's strict
    // flag is off during the copy and restored afterwards.
    void CopyFrom(TBaseStream &source);

    static constexpr qint64 CopyChunk = 4096;

protected:
    bool FCanRead = false;
    bool FCanWrite = false;
    bool FStrict = true;
};

// A stream in front of another one, which it owns (freeing a filter frees the whole chain).
class TFilterStream : public TBaseStream
{
public:
    explicit TFilterStream(std::unique_ptr<TBaseStream> inner);
    ~TFilterStream() override;

    void SetStrict(bool on) override;
    qint64 Write(const void *buffer, qint64 count) override;
    qint64 Read(void *buffer, qint64 count) override;
    qint64 Remaining() override;
    bool HasRemaining(qint64 count) override;

    TBaseStream *Inner() const { return FInner.get(); }

protected:
    std::unique_ptr<TBaseStream> FInner;
};

class TSeekableStream : public TBaseStream
{
public:
    virtual qint64 Position() = 0;
    virtual qint64 Size() = 0;
    virtual void Seek(qint64 position) = 0;
    // Cuts the stream at the position.
    virtual void Truncate() = 0;
};

// A file. Mode bits: read and write access, create (replace an existing file; without it the
// file must exist), and what others may do with the file while it is open.
class TFileStream : public TSeekableStream
{
public:
    enum Mode : int {
        fmRead = 1,
        fmWrite = 2,
        fmCreate = 4,
        fmShareRead = 8,
        fmShareWrite = 16,
        // Create a new file and fail when one of that name exists already (temporary files).
        fmCreateNew = 32,
    };

    // nameInMessages: the name errors show when the file stands in for another one (a
    // temporary file for its target); the file name when empty.
    TFileStream(const QString &fileName, int mode, const QString &nameInMessages = {});
    // Closes the file without reporting errors; call Close() to hear of them.
    ~TFileStream() override;

    qint64 Write(const void *buffer, qint64 count) override;
    qint64 Read(void *buffer, qint64 count) override;
    qint64 Remaining() override;
    // Hands the file's data to the disk (the operating system's buffers included).
    void Flush() override;

    qint64 Position() override;
    qint64 Size() override;
    void Seek(qint64 position) override;
    void Truncate() override;

    // Closes the file and reports a failure.
    void Close();
    void CloseAndDelete();

    const QString &FileName() const { return FFileName; }

private:
    QString FFileName;
    QString FShownName;
    QFile FFile;
};

// Bytes in memory, readable and writable (tests, benchmarks, checks of a file's bytes).
class TMemoryStream : public TSeekableStream
{
public:
    TMemoryStream();
    explicit TMemoryStream(const QByteArray &bytes);

    qint64 Write(const void *buffer, qint64 count) override;
    qint64 Read(void *buffer, qint64 count) override;
    qint64 Remaining() override;

    qint64 Position() override { return FPosition; }
    qint64 Size() override { return FBytes.size(); }
    void Seek(qint64 position) override;
    void Truncate() override;

    const QByteArray &Bytes() const { return FBytes; }

private:
    QByteArray FBytes;
    qint64 FPosition = 0;
};

// A read buffer and a write buffer in front of the inner stream. Sizes: -1 gives the default
// of 65536 bytes, 0 no buffer of that kind, any other size below 2 is rejected.
class TBufferedStream : public TFilterStream
{
public:
    static constexpr int DefaultBufferSize = 65536;

    TBufferedStream(std::unique_ptr<TBaseStream> inner, int readBufferSize, int writeBufferSize);
    // Writes what the write buffer holds (a failure here is not reported: call Flush() first),
    // frees the buffers and switches the inner stream's strict flag back on.
    ~TBufferedStream() override;

    // While the stream owns a read buffer the inner stream stays non-strict: the flag is this one's.
    void SetStrict(bool on) override;
    qint64 Write(const void *buffer, qint64 count) override;
    qint64 Read(void *buffer, qint64 count) override;
    qint64 Remaining() override;
    bool HasRemaining(qint64 count) override;
    // Writes the filled part of the write buffer and flushes the inner stream.
    void Flush() override;

    int ReadBufferSize() const { return FReadSize; }
    int WriteBufferSize() const { return FWriteSize; }

private:
    void WriteBuffer();

    std::unique_ptr<char[]> FReadBuf;
    int FReadSize = 0;
    qint64 FReadPos = 0; // next byte to hand out
    qint64 FReadLen = 0; // bytes the buffer holds
    std::unique_ptr<char[]> FWriteBuf;
    int FWriteSize = 0;
    qint64 FWriteLen = 0;
};
