#pragma once

#include <QSet>
#include <QString>
#include <QStringList>

class TdmCmn;

// The numbers that must never receive a message, as the texts stored in REMOVENO. Membership
// compares whole numbers in their normalised form (NormalizeTelNo), so a number stored earlier
// with hyphens or blanks still matches, and so does a destination typed with them. Read and
// replaced on the main thread only.
class TDoNotSendList
{
public:
    void clear();
    void add(const QString &number);
    bool contains(const QString &number) const;
    int count() const { return int(m_items.size()); }
    const QStringList &items() const { return m_items; }
    // The list as stored, as comma text, in the order it was read.
    QString commaText() const { return m_items.join(QLatin1Char(',')); }

private:
    QStringList m_items;
    QSet<QString> m_set;
};

// Empties the list and reads every REMOVENO row through the data module's work query, in the
// order returned; logs "禁止番号=" and the list. Raises the database error (the list stays empty).
void LoadDoNotSendList(TdmCmn &dm, TDoNotSendList &list);
