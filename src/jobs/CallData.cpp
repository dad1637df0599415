/*
 * Saves and loads job rows field by field, the row through ForEachField with the JobFieldStream
 * writer or reader, the list as a count followed by its rows. TCallDataList owns its rows through
 * raw pointers, and each row's FList points back to its holder: Add sets it, and Remove and Clear
 * reset it.
 */
#include "CallData.h"

#include "JobFieldStream.h"
#include "StreamErrors.h"
#include "Streams.h"

using namespace StreamIo;

// ---------------------------------------------------------------------------------------------
// TCallDataObject

TCallDataObject::~TCallDataObject()
{
    // Deleting a row that is still in a list takes it out first, so the list never keeps a
    // dangling pointer.
    if (FList)
        FList->Remove(this);
}

QString TCallDataObject::ClassName() const
{
    return QStringLiteral("TCallDataObject");
}

void TCallDataObject::SaveToStream(TBaseStream &s) const
{
    ForEachField(*this, JobFieldStream::Writer{s});
}

void TCallDataObject::LoadFromStream(TBaseStream &s)
{
    ForEachField(*this, JobFieldStream::Reader{s});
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
    // A row taken from another list, or from this one, leaves it first, so no list holds it twice.
    if (row->FList)
        row->FList->Remove(row.get());
    FItems.push_back(row.get());
    row->FList = this;
    // From here the list owns the row, which Clear or the list's destructor frees.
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
        // FList is reset before the delete, so the row's destructor does not call Remove for an
        // entry that is already gone.
        row->FList = nullptr;
        delete row;
    }
}

void TCallDataList::Remove(TCallDataObject *row)
{
    for (auto it = FItems.rbegin(); it != FItems.rend(); ++it) {
        if (*it == row) {
            // std::next(it).base() is the forward iterator to the same element, so exactly one
            // entry, the last match, is erased.
            FItems.erase(std::next(it).base());
            break;
        }
    }
    row->FList = nullptr;
}
