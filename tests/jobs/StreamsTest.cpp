// The byte streams: buffer-size rule, buffered reads and writes against plain files, strict
// short reads, the messages of the file stream, and the streamable root classes.
#include "JobTestUtil.h"

#include <QDir>
#include <QTemporaryDir>

namespace {

// Builds n deterministic bytes: byte i is (7·i + i/251) mod 256, so byte 1 is 7 and byte 251 is
// 222. Bytes 256 apart differ because i/251 has grown by one or two between them, so a chunk
// misplaced by a multiple of 256 does not read back the same.
QByteArray pattern(int n)
{
    QByteArray b(n, '\0');
    for (int i = 0; i < n; ++i)
        b[i] = char((i * 7 + i / 251) & 0xFF);
    return b;
}

// Chunk sizes that cross every buffer boundary in different ways.
const int Chunks[] = {1, 5, 2, 100, 13, 0, 64, 3, 1000, 7, 4096, 9};

} // namespace

// As the cases show, -1 picks the 65536-byte default and 0 with 0 means no buffering. 2 and 3 are
// taken as given. A size of 1 and any negative other than -1 are rejected with InvalidBufferSize.
TEST(BufferedStream, BufferSizeRule)
{
    struct Case
    {
        int read, write;
        QString error; // empty: accepted
        int readSize, writeSize;
    };
    const Case cases[] = {
        {-1, -1, {}, 65536, 65536},
        {0, 0, {}, 0, 0},
        {2, 3, {}, 2, 3},
        {1, 0, StreamMessages::InvalidBufferSize, 0, 0},
        {0, 1, StreamMessages::InvalidBufferSize, 0, 0},
        {-2, 0, StreamMessages::InvalidBufferSize, 0, 0},
        {0, -100, StreamMessages::InvalidBufferSize, 0, 0},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(testing::Message() << c.read << "/" << c.write);
        try {
            TBufferedStream s(std::make_unique<TMemoryStream>(), c.read, c.write);
            // Reached only when construction succeeded, so a case that expects an error fails
            // here.
            EXPECT_TRUE(c.error.isEmpty());
            EXPECT_EQ(s.ReadBufferSize(), c.readSize);
            EXPECT_EQ(s.WriteBufferSize(), c.writeSize);
        } catch (const EStreamCreate &e) {
            EXPECT_EQ(e.Message(), c.error);
        }
    }
}

TEST(BufferedStream, BuffersOnlyForWhatTheInnerStreamCanDo)
{
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("f"));
    writeAll(path, "abc");
    auto inner = std::make_unique<TFileStream>(path, TFileStream::fmRead);
    // The pointer is taken before ownership moves into the buffer, and it is only used inside the
    // block while the buffered stream keeps the inner one alive.
    TBaseStream *raw = inner.get();
    {
        // The file is opened only for reading, so the default -1 gives a read buffer but no write
        // buffer.
        TBufferedStream s(std::move(inner), -1, -1);
        EXPECT_EQ(s.ReadBufferSize(), 65536);
        EXPECT_EQ(s.WriteBufferSize(), 0);
        EXPECT_TRUE(s.CanRead());
        EXPECT_FALSE(s.CanWrite());
        EXPECT_TRUE(s.Strict());
        EXPECT_FALSE(raw->Strict()); // the read-ahead may come up short; the check is the buffer's
    }
}

TEST(BufferedStream, ReadsGiveTheFileBytesForEveryBufferSize)
{
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("f"));
    const QByteArray bytes = pattern(20000);
    writeAll(path, bytes);
    for (int bufferSize : {2, 3, 7, 64, 1000, 4096, 65536}) {
        SCOPED_TRACE(bufferSize);
        TBufferedStream s(std::make_unique<TFileStream>(path, TFileStream::fmRead), bufferSize, 0);
        QByteArray got;
        qint64 pos = 0;
        for (int round = 0; pos < bytes.size(); ++round) {
            // Each round takes the next chunk size, clipped to what is left. The 0 entry makes a
            // zero-byte read, and one pass over the table covers 5300 bytes, so 20000 bytes wrap
            // around it almost four times.
            const qint64 n = std::min<qint64>(Chunks[round % std::size(Chunks)], bytes.size() - pos);
            EXPECT_EQ(s.Remaining(), bytes.size() - pos);
            QByteArray chunk(n, '\0');
            ASSERT_EQ(s.Read(chunk.data(), n), n);
            got += chunk;
            pos += n;
        }
        EXPECT_EQ(got, bytes);
        EXPECT_TRUE(s.Eof());
        char c;
        // After the last byte, a strict read of even one more byte throws instead of returning 0.
        EXPECT_EQ(errorOf([&] { s.Read(&c, 1); }), StreamMessages::ReadLess);
    }
}

TEST(BufferedStream, ShortReadFailsWhenStrictAndCountsWhenNot)
{
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("f"));
    writeAll(path, pattern(10));
    // A size of 0 reads straight from the file, 4 is smaller than the file, and 65536 holds it all
    // at once.
    for (int bufferSize : {0, 4, 65536}) {
        SCOPED_TRACE(bufferSize);
        char buf[16];
        {
            TBufferedStream s(std::make_unique<TFileStream>(path, TFileStream::fmRead), bufferSize, 0);
            EXPECT_EQ(errorOf([&] { s.Read(buf, 11); }), StreamMessages::ReadLess);
        }
        TBufferedStream s(std::make_unique<TFileStream>(path, TFileStream::fmRead), bufferSize, 0);
        s.SetStrict(false);
        EXPECT_EQ(s.Read(buf, 4), 4);
        // Not strict, a read past the end returns what is left (6 of the 10 bytes), and the next
        // one returns 0.
        EXPECT_EQ(s.Read(buf, 16), 6);
        EXPECT_EQ(s.Read(buf, 16), 0);
    }
}

TEST(BufferedStream, StrictFlagOfAReadingStreamStaysItsOwn)
{
    // Switching strict off and on again (as CopyFrom does with its source) must not make the
    // read-ahead strict: the last refill legitimately comes up short.
    const QByteArray bytes = pattern(100);
    auto inner = std::make_unique<TMemoryStream>(bytes);
    TBaseStream *raw = inner.get();
    TBufferedStream s(std::move(inner), 64, 0);
    s.SetStrict(false);
    s.SetStrict(true);
    EXPECT_FALSE(raw->Strict());
    QByteArray got(100, '\0');
    // With a 64-byte buffer, the first read is served from one fill. The second takes the 4 bytes
    // left in the buffer plus 36 from a refill that asks for 64.
    EXPECT_EQ(s.Read(got.data(), 60), 60);
    EXPECT_EQ(s.Read(got.data() + 60, 40), 40);
    EXPECT_EQ(got, bytes);
    TMemoryStream copy;
    TBufferedStream again(std::make_unique<TMemoryStream>(bytes), 64, 0);
    copy.CopyFrom(again);
    EXPECT_EQ(copy.Bytes(), bytes);
    // CopyFrom switches its source's strict flag off and on again, and the buffered source ends up
    // strict as before.
    EXPECT_TRUE(again.Strict());
}

TEST(BufferedStream, WritesGiveTheSameFileForEveryBufferSize)
{
    QTemporaryDir dir;
    const QByteArray bytes = pattern(20000);
    for (int bufferSize : {2, 3, 7, 64, 1000, 4096, 65536}) {
        SCOPED_TRACE(bufferSize);
        // Each buffer size writes its own file, so one size cannot leave data behind for the next.
        const QString path = dir.filePath(QStringLiteral("w%1").arg(bufferSize));
        {
            TBufferedStream s(
                std::make_unique<TFileStream>(path, TFileStream::fmWrite | TFileStream::fmCreate), 0,
                bufferSize);
            qint64 pos = 0;
            for (int round = 0; pos < bytes.size(); ++round) {
                const qint64 n = std::min<qint64>(Chunks[round % std::size(Chunks)], bytes.size() - pos);
                // Write returns the full count at once even when the bytes only land in the
                // buffer.
                ASSERT_EQ(s.Write(bytes.constData() + pos, n), n);
                pos += n;
            }
        } // the destructor writes the rest of the buffer
        EXPECT_EQ(readAll(path), bytes);
    }
}

TEST(BufferedStream, DestructionSwitchesTheInnerStrictFlagBackOn)
{
    // A filter frees its inner stream, so watch the flag through a filter that outlives it.
    class Probe : public TMemoryStream
    {
    public:
        explicit Probe(bool *strict)
            : m_strict(strict)
        {}
        // Forwards to the memory stream so it behaves as usual, and records each switch in the
        // test's flag.
        void SetStrict(bool on) override
        {
            TMemoryStream::SetStrict(on);
            *m_strict = on;
        }

    private:
        bool *m_strict;
    };
    bool strict = true;
    {
        TBufferedStream s(std::make_unique<Probe>(&strict), -1, 0);
        // Building a reading buffer over the inner stream switches the inner stream's strict flag
        // off.
        EXPECT_FALSE(strict);
    }
    // The Probe is freed with the buffer, so its last SetStrict call is the one made during
    // destruction.
    EXPECT_TRUE(strict);
}

TEST(BaseStream, CopyFromCopiesEverythingAndRestoresTheSourceFlag)
{
    // The size spans several 4096-byte blocks plus a remainder, so a copy that works block by
    // block must also handle a short last block.
    const QByteArray bytes = pattern(3 * 4096 + 17);
    TMemoryStream source(bytes);
    source.Seek(5);
    TMemoryStream target;
    target.CopyFrom(source);
    // CopyFrom starts at the source's current position, so bytes 0–4 are not copied.
    EXPECT_EQ(target.Bytes(), bytes.mid(5));
    EXPECT_TRUE(source.Strict());
    EXPECT_TRUE(source.Eof());
}

TEST(FileStream, Messages)
{
    QTemporaryDir dir;
    const QString missing = dir.filePath(QStringLiteral("missing.qjb"));
    const QString native = QDir::toNativeSeparators(missing);
    // fmShareRead alone asks for neither reading nor writing and fails with NoAccess before the
    // file is looked at.
    EXPECT_EQ(errorOf([&] { TFileStream(missing, TFileStream::fmShareRead); }), StreamMessages::NoAccess);
    EXPECT_EQ(errorOf([&] { TFileStream(missing, TFileStream::fmRead); }),
              QStringLiteral("Error opening \"%1\" - No such file or directory").arg(native));
    EXPECT_EQ(errorOf([&] { TFileStream(missing, TFileStream::fmWrite); }),
              QStringLiteral("Error opening \"%1\" - No such file or directory").arg(native));
    EXPECT_FALSE(QFile::exists(missing)); // without create nothing is created

    TFileStream w(missing, TFileStream::fmRead | TFileStream::fmWrite | TFileStream::fmCreate);
    EXPECT_EQ(w.Write("0123456789", 10), 10);
    EXPECT_EQ(w.Size(), 10);
    w.Seek(4);
    EXPECT_EQ(w.Remaining(), 6);
    // Truncate cuts the file at the current position, here 4.
    w.Truncate();
    EXPECT_EQ(w.Size(), 4);
    w.Flush();
    char c;
    // The position is now at the end, so a strict read of one byte throws.
    EXPECT_EQ(errorOf([&] { w.Read(&c, 1); }), StreamMessages::ReadLess);
    w.CloseAndDelete();
    EXPECT_FALSE(QFile::exists(missing));

    writeAll(missing, "x");
    TFileStream r(missing, TFileStream::fmRead);
    // Only the prefix is checked: the rest is the system's error text.
    EXPECT_TRUE(errorOf([&] { r.Write("a", 1); }).startsWith(QStringLiteral("Error writing to stream - ")));
}

TEST(StreamClass, AssignAndUnimplementedStreaming)
{
    TCallDataObject row;
    TPeltoTelObject job;
    // Both directions give the same message, naming the source class first and the target second.
    EXPECT_EQ(errorOf([&] { job.Assign(row); }),
              QStringLiteral("Cannot assign TCallDataObject to TPeltoTelObject"));
    EXPECT_EQ(errorOf([&] { row.AssignTo(job); }),
              QStringLiteral("Cannot assign TCallDataObject to TPeltoTelObject"));
    TStreamClass bare;
    TMemoryStream s;
    // The root class has no streaming of its own: save and load both throw, naming the class and
    // the method.
    EXPECT_EQ(errorOf([&] { bare.SaveToStream(s); }),
              QStringLiteral("TStreamClass.SaveToStream not implemented"));
    EXPECT_EQ(errorOf([&] { bare.LoadFromStream(s); }),
              QStringLiteral("TStreamClass.LoadFromStream not implemented"));
}
