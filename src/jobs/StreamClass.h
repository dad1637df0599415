#pragma once

#include <QString>

class TBaseStream;

// Root of the streamable family. Copying between objects goes through Assign (this object takes
// the source's values) and AssignTo (this object gives its values to the destination); by default
// both fail with "Cannot assign <source> to <destination>". No job class copies itself.
class TAssignObject
{
public:
    TAssignObject() = default;
    virtual ~TAssignObject();
    TAssignObject(const TAssignObject &) = delete;
    TAssignObject &operator=(const TAssignObject &) = delete;

    virtual QString ClassName() const;
    virtual void Assign(const TAssignObject &source);
    virtual void AssignTo(TAssignObject &destination) const;
};

// An object that writes itself to a byte stream and reads itself back in the same order.
class TStreamClass : public TAssignObject
{
public:
    QString ClassName() const override;
    // By default both fail with "<class>.SaveToStream not implemented" (or LoadFromStream).
    virtual void SaveToStream(TBaseStream &stream) const;
    virtual void LoadFromStream(TBaseStream &stream);
    // Writes the object to the file in one pass through a 65536-byte write buffer. The bytes go
    // to a new temporary file beside the target, which is flushed to the disk and then put in the
    // target's place; a failed save reports the stream error and leaves an existing file as it was.
    virtual void SaveToFile(const QString &fileName) const;
    // Reads the object from the existing file through a 65536-byte read buffer. After a failure
    // the object is partly filled and is to be discarded.
    virtual void LoadFromFile(const QString &fileName);
};

// The primitive encodings of the job file: little-endian integers, a bool as one byte, a
// date-time as an 8-byte double, a text as an int32 byte count and that many CP932 bytes.
// Every read delivers exactly its size or fails with "Read less than expected".
namespace StreamIo {

void WriteInt16(TBaseStream &s, qint16 v);
void WriteInt32(TBaseStream &s, qint32 v);
void WriteInt64(TBaseStream &s, qint64 v);
void WriteBool(TBaseStream &s, bool v);
void WriteDateTime(TBaseStream &s, double v);
void WriteText(TBaseStream &s, const QString &text);

qint16 ReadInt16(TBaseStream &s);
qint32 ReadInt32(TBaseStream &s);
qint64 ReadInt64(TBaseStream &s);
// Any byte other than 0 reads as true.
bool ReadBool(TBaseStream &s);
double ReadDateTime(TBaseStream &s);
// A negative count fails with "Invalid stream format"; a count beyond what the stream still
// holds fails with "Read less than expected" before anything is allocated.
QString ReadText(TBaseStream &s);
// A list count: negative fails with "Invalid stream format"; more items than the stream could
// hold at minItemBytes each fails with "Read less than expected".
qint32 ReadCount(TBaseStream &s, qint64 minItemBytes);

} // namespace StreamIo
