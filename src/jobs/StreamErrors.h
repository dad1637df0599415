#pragma once

#include <QByteArray>
#include <QString>

#include <exception>

// Errors of the streamable classes and the byte streams. The message is the text the operator is
// shown (the main window's error handler displays it); what() gives it as UTF-8.
class EJobError : public std::exception
{
public:
    explicit EJobError(const QString &message);
    const QString &Message() const noexcept { return m_message; }
    const char *what() const noexcept override { return m_utf8.constData(); }

private:
    QString m_message;
    QByteArray m_utf8;
};

// A stream could not be opened, read, written, positioned or closed, or a file holds something
// that cannot be a job.
class EStreamError : public EJobError
{
public:
    using EJobError::EJobError;
};

// A stream was created with arguments it cannot work with.
class EStreamCreate : public EStreamError
{
public:
    using EStreamError::EStreamError;
};

// An object of the streamable family was asked to copy itself to or from an object it cannot.
class EConvertError : public EJobError
{
public:
    using EJobError::EJobError;
};

// A row or schedule index outside the list.
class EListError : public EJobError
{
public:
    using EJobError::EJobError;
};

// The texts of these errors. "%1" is the file name, "%2" the operating system's error text.
namespace StreamMessages {
inline const QString NoAccess =
    QStringLiteral("Either read, write or full access must be specified in call to CreateFile");
inline const QString OpenError = QStringLiteral("Error opening \"%1\" - %2");
inline const QString WriteError = QStringLiteral("Error writing to stream - %1");
inline const QString ReadError = QStringLiteral("Error reading from stream - %1");
inline const QString ReadLess = QStringLiteral("Read less than expected");
inline const QString IoError = QStringLiteral("IO-error: %1");
inline const QString SeekError = QStringLiteral("Error moving file pointer - %1");
inline const QString TruncateError = QStringLiteral("Error truncating file \"%1\" - %2");
inline const QString CloseError = QStringLiteral("Error closing \"%1\" - %2");
inline const QString DeleteError = QStringLiteral("Error deleting \"%1\" - %2");
inline const QString InvalidBufferSize = QStringLiteral("Invalid buffer size");
// A negative text length or row count: the bytes cannot be a job file.
inline const QString InvalidFormat = QStringLiteral("Invalid stream format");
// "%1" source class, "%2" destination class.
inline const QString CannotAssign = QStringLiteral("Cannot assign %1 to %2");
// Class name + this.
inline const QString SaveNotImplemented = QStringLiteral(".SaveToStream not implemented");
inline const QString LoadNotImplemented = QStringLiteral(".LoadFromStream not implemented");
// "%1" the index.
inline const QString ListIndexError = QStringLiteral("List index out of bounds (%1)");
} // namespace StreamMessages
