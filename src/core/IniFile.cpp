#include "IniFile.h"

#include "Cp932.h"

#include <QFile>
#include <QFileInfo>
#include <QSaveFile>

#define SI_NO_CONVERSION
#define SI_IMPLEMENTATION
#include <SimpleIni.h>

namespace IniKeys {
IniKey AdaptaPortNo(int n)
{
    return {SecAdapta, QStringLiteral("PORT_NO_%1").arg(n), QStringLiteral("-1")};
}
IniKey AdaptaDispName(int n)
{
    return {SecAdapta, QStringLiteral("DISP_NAME_%1").arg(n), QString()};
}
IniKey AdaptaReadName(int n)
{
    return {SecAdapta, QStringLiteral("READ_NAME_%1").arg(n), QString()};
}
IniKey AdaptaDeviceIndex(int n)
{
    return {SecAdapta, QStringLiteral("DEVICE_INDEX_%1").arg(n), QStringLiteral("-1")};
}
IniKey FileSaveNo(int i)
{
    return {SecFileSave, QStringLiteral("No.%1").arg(i), QString()};
}
} // namespace IniKeys

struct TIniFile::Impl
{
    CSimpleIniA ini{false, false, false};
    QDateTime loadedMtime;
    qint64 loadedSize = -1;
};

namespace {

// Windows' profile reader drops one pair of matching quotes around a value.
QString unquote(QString v)
{
    if (v.size() >= 2) {
        const QChar f = v.front();
        if ((f == QLatin1Char('"') || f == QLatin1Char('\'')) && v.back() == f)
            return v.mid(1, v.size() - 2);
    }
    return v;
}

} // namespace

TIniFile::TIniFile(const QString &path)
    : d(std::make_unique<Impl>())
    , m_path(path)
{
    d->ini.SetSpaces(false);
    d->ini.SetMultiLine(false);
    std::lock_guard lock(m_mutex);
    reloadIfChanged();
}

TIniFile::~TIniFile() = default;

// The file may be edited by hand while the program runs; reads see the current file.
void TIniFile::reloadIfChanged() const
{
    const QFileInfo fi(m_path);
    if (!fi.exists()) {
        if (d->loadedSize != -1) {
            d->ini.Reset();
            d->loadedSize = -1;
        }
        return;
    }
    const QDateTime mtime = fi.lastModified();
    if (mtime == d->loadedMtime && fi.size() == d->loadedSize)
        return;
    QFile f(m_path);
    if (!f.open(QIODevice::ReadOnly))
        return;
    const QByteArray data = f.readAll();
    d->ini.Reset();
    d->ini.LoadData(data.constData(), size_t(data.size()));
    d->loadedMtime = mtime;
    d->loadedSize = fi.size();
}

QString TIniFile::ReadString(const QString &section, const QString &key, const QString &def) const
{
    std::lock_guard lock(m_mutex);
    reloadIfChanged();
    const QByteArray s = Cp932::fromUnicode(section);
    const QByteArray k = Cp932::fromUnicode(key);
    const char *v = d->ini.GetValue(s.constData(), k.constData(), nullptr);
    if (!v)
        return def;
    return unquote(Cp932::toUnicode(QByteArrayView(v)));
}

int TIniFile::ReadInteger(const QString &section, const QString &key, int def) const
{
    return parseIniInt(ReadString(section, key, QString())).value_or(def);
}

int TIniFile::readInt(const IniKey &k) const
{
    return ReadInteger(k.section, k.key, k.defaultValue.toInt());
}

bool TIniFile::WriteString(const QString &section, const QString &key, const QString &value)
{
    std::lock_guard lock(m_mutex);
    reloadIfChanged();
    const QByteArray s = Cp932::fromUnicode(section);
    const QByteArray k = Cp932::fromUnicode(key);
    // Line breaks would split the entry; the profile writer keeps a value on one line.
    QString oneLine = value;
    oneLine.replace(QLatin1Char('\r'), QLatin1Char(' ')).replace(QLatin1Char('\n'), QLatin1Char(' '));
    const QByteArray v = Cp932::fromUnicode(oneLine);
    d->ini.SetValue(s.constData(), k.constData(), v.constData());
    return save();
}

bool TIniFile::WriteInteger(const QString &section, const QString &key, int value)
{
    return WriteString(section, key, QString::number(value));
}

bool TIniFile::save()
{
    std::string out;
    if (d->ini.Save(out, false) < 0)
        return false;
    // Windows line ends, as the profile writer leaves them.
    std::string crlf;
    crlf.reserve(out.size() + out.size() / 16);
    for (char c : out) {
        if (c == '\n' && (crlf.empty() || crlf.back() != '\r'))
            crlf += '\r';
        crlf += c;
    }
    QSaveFile f(m_path);
    if (!f.open(QIODevice::WriteOnly))
        return false;
    if (f.write(crlf.data(), qint64(crlf.size())) != qint64(crlf.size()))
        return false;
    if (!f.commit())
        return false;
    const QFileInfo fi(m_path);
    d->loadedMtime = fi.lastModified();
    d->loadedSize = fi.size();
    return true;
}

std::optional<int> parseIniInt(const QString &text)
{
    const QString t = text.trimmed();
    if (t.isEmpty())
        return std::nullopt;
    bool ok = false;
    qlonglong v;
    if (t.startsWith(QLatin1Char('$')))
        v = t.mid(1).toLongLong(&ok, 16);
    else if (t.startsWith(QLatin1String("0x"), Qt::CaseInsensitive))
        v = t.mid(2).toLongLong(&ok, 16);
    else
        v = t.toLongLong(&ok, 10);
    if (!ok || v < INT_MIN || v > INT_MAX)
        return std::nullopt;
    return int(v);
}

bool parseIniBool(const QString &text, bool def)
{
    if (const auto n = parseIniInt(text))
        return *n != 0;
    const QString t = text.trimmed();
    if (t.compare(QLatin1String("True"), Qt::CaseInsensitive) == 0)
        return true;
    if (t.compare(QLatin1String("False"), Qt::CaseInsensitive) == 0)
        return false;
    return def;
}
