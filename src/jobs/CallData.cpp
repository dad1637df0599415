#include "CallData.h"

#include "StreamErrors.h"
#include "Streams.h"

using namespace StreamIo;

// ---------------------------------------------------------------------------------------------
// TCallDataObject

TCallDataObject::~TCallDataObject()
{
    if (FList)
        FList->Remove(this);
}

QString TCallDataObject::ClassName() const
{
    return QStringLiteral("TCallDataObject");
}

void TCallDataObject::SaveToStream(TBaseStream &s) const
{
    WriteInt32(s, OrdNo);
    WriteDateTime(s, DtFrom);
    WriteInt64(s, ProcSec);
    WriteText(s, MyTelNo);
    WriteInt16(s, ChNo);
    WriteText(s, TelNo);
    WriteText(s, CustName);
    WriteText(s, ZipCd);
    WriteText(s, Address);
    for (const QString &item : ExtraItems)
        WriteText(s, item);
    WriteText(s, ResultNm);
    WriteInt16(s, ResultCd);
    WriteText(s, ExecNum);
}

void TCallDataObject::LoadFromStream(TBaseStream &s)
{
    OrdNo = ReadInt32(s);
    DtFrom = ReadDateTime(s);
    ProcSec = ReadInt64(s);
    MyTelNo = ReadText(s);
    ChNo = ReadInt16(s);
    TelNo = ReadText(s);
    CustName = ReadText(s);
    ZipCd = ReadText(s);
    Address = ReadText(s);
    for (QString &item : ExtraItems)
        item = ReadText(s);
    ResultNm = ReadText(s);
    ResultCd = ReadInt16(s);
    ExecNum = ReadText(s);
}

// ---------------------------------------------------------------------------------------------
// TCallDataList

TCallDataList::~TCallDataList()
{
    Clear();
}

QString TCallDataList::ClassName() const
{
    return QStringLiteral("TCallDataList");
}

void TCallDataList::SaveToStream(TBaseStream &s) const
{
    WriteInt32(s, qint32(FItems.size()));
    for (const TCallDataObject *row : FItems)
        row->SaveToStream(s);
}

void TCallDataList::LoadFromStream(TBaseStream &s)
{
    // A count the rest of the stream cannot hold fails here, before any row exists.
    const qint32 count = ReadCount(s, TCallDataObject::EmptyRecordBytes);
    FItems.reserve(FItems.size() + size_t(count));
    for (qint32 i = 0; i < count; ++i) {
        auto row = std::make_unique<TCallDataObject>();
        row->LoadFromStream(s);
        Add(std::move(row));
    }
}

TCallDataObject *TCallDataList::Add(std::unique_ptr<TCallDataObject> row)
{
    if (row->FList)
        row->FList->Remove(row.get());
    FItems.push_back(row.get());
    row->FList = this;
    return row.release();
}

TCallDataObject *TCallDataList::Add()
{
    return Add(std::make_unique<TCallDataObject>());
}

TCallDataObject *TCallDataList::Items(int index) const
{
    if (index < 0 || size_t(index) >= FItems.size())
        throw EListError(StreamMessages::ListIndexError.arg(index));
    return FItems[size_t(index)];
}

void TCallDataList::Clear()
{
    while (!FItems.empty()) {
        TCallDataObject *row = FItems.back();
        FItems.pop_back();
        row->FList = nullptr;
        delete row;
    }
}

void TCallDataList::Remove(TCallDataObject *row)
{
    for (auto it = FItems.rbegin(); it != FItems.rend(); ++it) {
        if (*it == row) {
            FItems.erase(std::next(it).base());
            break;
        }
    }
    row->FList = nullptr;
}
