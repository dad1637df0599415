#include "SecretBox.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <sodium.h>

const QString TSecretBox::Marker = QStringLiteral("$sbx1$");

namespace {

void initSodium()
{
    static const bool ok = sodium_init() >= 0;
    if (!ok)
        throw TSecretBox::Error("libsodium could not be initialised");
}

constexpr QFile::Permissions OwnerOnly = QFile::ReadOwner | QFile::WriteOwner;

} // namespace

TSecretBox::TSecretBox(const QString &keyFile)
    : m_keyFile(keyFile)
{}

bool TSecretBox::isSealed(const QString &stored)
{
    return stored.startsWith(Marker);
}

void TSecretBox::wipe(QString &secret)
{
    // A literal or shared text is not ours to write (isDetached() is false for both).
    if (!secret.isEmpty() && secret.isDetached())
        sodium_memzero(const_cast<QChar *>(secret.constData()), size_t(secret.size()) * sizeof(QChar));
}

void TSecretBox::wipe(QByteArray &secret)
{
    if (!secret.isEmpty() && secret.isDetached())
        sodium_memzero(const_cast<char *>(secret.constData()), size_t(secret.size()));
}

QByteArray TSecretBox::loadKey(bool create) const
{
    QFile f(m_keyFile);
    if (!f.exists()) {
        if (!create)
            return QByteArray();
        QByteArray key(crypto_secretbox_KEYBYTES, '\0');
        randombytes_buf(key.data(), size_t(key.size()));
        QDir().mkpath(QFileInfo(m_keyFile).absolutePath());
        // Created with owner-only permissions from the start; NewOnly so that a second process
        // creating the key at the same moment reads the first one's key instead.
        if (f.open(QIODevice::WriteOnly | QIODevice::NewOnly, OwnerOnly)) {
            const bool written = f.write(key) == key.size() && f.flush();
            f.close();
            if (!written) {
                f.remove();
                throw Error("cannot write the key file " + m_keyFile.toStdString());
            }
            sodium_memzero(key.data(), size_t(key.size()));
        } else if (!f.exists()) {
            throw Error("cannot create the key file " + m_keyFile.toStdString());
        }
    }
    if (!f.open(QIODevice::ReadOnly))
        throw Error("cannot read the key file " + m_keyFile.toStdString());
    const QByteArray key = f.read(crypto_secretbox_KEYBYTES + 1);
    if (key.size() != crypto_secretbox_KEYBYTES)
        throw Error("the key file is damaged: " + m_keyFile.toStdString());
    if ((f.permissions() & OwnerOnly) != f.permissions())
        f.setPermissions(OwnerOnly);
    return key;
}

QString TSecretBox::seal(const QString &plain) const
{
    if (plain.isEmpty())
        return QString();
    initSodium();
    QByteArray key = loadKey(true);
    QByteArray message = plain.toUtf8();
    const WipeOnExit wipeMessage(message);
    QByteArray box(crypto_secretbox_NONCEBYTES + crypto_secretbox_MACBYTES + message.size(), '\0');
    auto *nonce = reinterpret_cast<unsigned char *>(box.data());
    randombytes_buf(nonce, crypto_secretbox_NONCEBYTES);
    crypto_secretbox_easy(nonce + crypto_secretbox_NONCEBYTES,
                          reinterpret_cast<const unsigned char *>(message.constData()),
                          static_cast<unsigned long long>(message.size()), nonce,
                          reinterpret_cast<const unsigned char *>(key.constData()));
    sodium_memzero(key.data(), size_t(key.size()));
    return Marker + QString::fromLatin1(box.toBase64());
}

QString TSecretBox::unseal(const QString &stored, bool *ok) const
{
    if (ok)
        *ok = true;
    if (!isSealed(stored))
        return stored;
    auto failed = [ok] {
        if (ok)
            *ok = false;
        return QString();
    };
    initSodium();
    const auto decoded = QByteArray::fromBase64Encoding(stored.mid(Marker.size()).toLatin1(),
                                                        QByteArray::AbortOnBase64DecodingErrors);
    if (!decoded ||
        decoded.decoded.size() < qsizetype(crypto_secretbox_NONCEBYTES + crypto_secretbox_MACBYTES))
        return failed();
    QByteArray key;
    try {
        key = loadKey(false);
    } catch (const Error &) {
        return failed();
    }
    if (key.isEmpty())
        return failed();
    const QByteArray &box = decoded.decoded;
    const auto *nonce = reinterpret_cast<const unsigned char *>(box.constData());
    const qsizetype cipherLen = box.size() - crypto_secretbox_NONCEBYTES;
    QByteArray message(cipherLen - crypto_secretbox_MACBYTES, '\0');
    const int rc = crypto_secretbox_open_easy(reinterpret_cast<unsigned char *>(message.data()),
                                              nonce + crypto_secretbox_NONCEBYTES,
                                              static_cast<unsigned long long>(cipherLen), nonce,
                                              reinterpret_cast<const unsigned char *>(key.constData()));
    sodium_memzero(key.data(), size_t(key.size()));
    if (rc != 0)
        return failed();
    const QString text = QString::fromUtf8(message);
    sodium_memzero(message.data(), size_t(message.size()));
    return text;
}
