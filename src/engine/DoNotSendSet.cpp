#include "DoNotSendSet.h"

#include "DmCmn.h"
#include "DoNotSendList.h"
#include "PeltoCmn.h"
#include "PhoneText.h"

void TDoNotSendList::clear()
{
    m_items.clear();
    m_set.clear();
}

void TDoNotSendList::add(const QString &number)
{
    m_items.append(number);
    m_set.insert(NormalizeTelNo(number));
}

bool TDoNotSendList::contains(const QString &number) const
{
    return m_set.contains(NormalizeTelNo(number));
}

void LoadDoNotSendList(TdmCmn &dm, TDoNotSendList &list)
{
    list.clear();
    QStringList numbers;
    LoadDoNotSendList(dm, numbers); // on an error the list stays empty
    for (const QString &number : std::as_const(numbers))
        list.add(number);
    LogAlways(QStringLiteral("禁止番号=") + list.commaText());
}
