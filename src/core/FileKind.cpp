#include "FileKind.h"

#include <QFile>

#include <cerrno>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace FileKind {

namespace {

Kind kindOfMode(mode_t mode)
{
    if (S_ISREG(mode))
        return Kind::Regular;
    if (S_ISDIR(mode))
        return Kind::Directory;
    if (S_ISFIFO(mode))
        return Kind::Fifo;
    if (S_ISCHR(mode) || S_ISBLK(mode))
        return Kind::Device;
    if (S_ISSOCK(mode))
        return Kind::Socket;
    return Kind::Other;
}

} // namespace

Kind of(const QString &path)
{
    struct stat st = {};
    if (path.isEmpty() || ::stat(QFile::encodeName(path).constData(), &st) != 0)
        return Kind::Missing;
    return kindOfMode(st.st_mode);
}

QString name(Kind kind)
{
    switch (kind) {
    case Kind::Regular:
    case Kind::Missing:
        return {};
    case Kind::Directory:
        return QStringLiteral("フォルダ");
    case Kind::Fifo:
        return QStringLiteral("名前付きパイプ");
    case Kind::Device:
        return QStringLiteral("デバイス");
    case Kind::Socket:
        return QStringLiteral("ソケット");
    case Kind::Other:
        break;
    }
    return QStringLiteral("特殊なファイル");
}

QString reason(Kind kind)
{
    return MsgNotRegularReason.arg(name(kind));
}

QString notRegularMessage(const QString &path, Kind kind)
{
    return QStringLiteral("「") + path + QStringLiteral("」は") + reason(kind) + QStringLiteral("。");
}

int openRegularForRead(const QString &path, Kind *kind)
{
    Kind found = of(path);
    if (kind)
        *kind = found;
    if (found != Kind::Regular) {
        errno = found == Kind::Missing ? ENOENT : EINVAL;
        return -1;
    }
    // The path may have changed since the look: a named pipe put in its place must not block the
    // opening either, so the file is opened without waiting and looked at once more.
    const int fd = ::open(QFile::encodeName(path).constData(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
    if (fd < 0)
        return -1; // errno tells why
    struct stat st = {};
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        found = ::fstat(fd, &st) == 0 ? kindOfMode(st.st_mode) : Kind::Other;
        ::close(fd);
        if (kind)
            *kind = found;
        errno = EINVAL;
        return -1;
    }
    const int flags = ::fcntl(fd, F_GETFL);
    if (flags >= 0)
        ::fcntl(fd, F_SETFL, flags & ~O_NONBLOCK);
    return fd;
}

bool writable(const QString &path)
{
    return !path.isEmpty() && ::access(QFile::encodeName(path).constData(), W_OK) == 0;
}

} // namespace FileKind
