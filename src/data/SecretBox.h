#pragma once

#include <QByteArray>
#include <QString>

#include <stdexcept>

// Keeps short secrets (the mail passwords) out of the database in the clear: a value is sealed
// with libsodium's secret box under a random key kept in a file of its own, created on first use
// and readable and writable by the owner only. A sealed value is printable text with a marker in
// front, so it fits a text column; any value without the marker is an older clear value and reads
// as it is.
class TSecretBox
{
public:
    class Error : public std::runtime_error
    {
    public:
        using std::runtime_error::runtime_error;
    };

    explicit TSecretBox(const QString &keyFile);

    QString keyFile() const { return m_keyFile; }

    // The sealed form of the text; an empty text stays empty. Creates the key file when it does
    // not exist yet. Raises Error when the key cannot be made or read.
    QString seal(const QString &plain) const;
    // The clear text of a stored value. A sealed value that cannot be opened (key file missing or
    // not the one it was sealed with, or a damaged value) gives an empty text and ok = false.
    QString unseal(const QString &stored, bool *ok = nullptr) const;

    static bool isSealed(const QString &stored);

    // Overwrites the characters of a clear secret with zeros before its memory goes back, when this
    // text is their only holder. A text still shared with another holder (the settings record, a
    // window's box) is left as it is for that holder: only the last one can wipe it. The wiped text
    // keeps its length, all zeros; it is meant to be dropped.
    static void wipe(QString &secret);
    static void wipe(QByteArray &secret);
    // Marker in front of every sealed value.
    static const QString Marker;

    // Wipes the secret when the scope ends, however it ends.
    template <typename T> class WipeOnExit
    {
    public:
        explicit WipeOnExit(T &secret)
            : m_secret(secret)
        {}
        ~WipeOnExit() { TSecretBox::wipe(m_secret); }
        WipeOnExit(const WipeOnExit &) = delete;
        WipeOnExit &operator=(const WipeOnExit &) = delete;

    private:
        T &m_secret;
    };

private:
    QByteArray loadKey(bool create) const;
    const QString m_keyFile;
};
