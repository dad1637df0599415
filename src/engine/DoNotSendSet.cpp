#include "DoNotSendSet.h"

#include "DmCmn.h"
#include "PeltoCmn.h"

TDoNotSendList DoNotSendList;

void TDoNotSendList::clear()
{
    m_items.clear();
    m_set.clear();
}

void TDoNotSendList::add(const QString &number)
{
    m_items.append(number);
    m_set.insert(number);
}

void LoadDoNotSendList(TdmCmn &dm, TDoNotSendList &list)
{
    list.clear();
    dm.sqlWork.close();
    dm.sqlWork.setSql(QStringLiteral("select * from REMOVENO"));
    dm.sqlWork.open();
    try {
        for (; !dm.sqlWork.eof(); dm.sqlWork.next())
            list.add(dm.sqlWork.fieldByName(QStringLiteral("TEL_NO")).asString());
    } catch (...) {
        dm.sqlWork.close();
        list.clear();
        throw;
    }
    dm.sqlWork.close();
    LogAlways(QStringLiteral("禁止番号=") + list.commaText());
}
