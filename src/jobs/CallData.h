#pragma once

#include "StreamClass.h"

#include <QString>

#include <algorithm>
#include <array>
#include <memory>
#include <vector>

class TCallDataList;

// Row states (ResultCd).
namespace CallResult {
inline constexpr qint16 NotSent = 0;
inline constexpr qint16 Success = 1;
inline constexpr qint16 Failure = 2;
inline constexpr qint16 DoNotSend = -1;
} // namespace CallResult

// One destination row of a job. The fields are written and read in declaration order.
class TCallDataObject : public TStreamClass
{
public:
    static constexpr int ExtraItemCount = 10;
    // Bytes of a row whose texts are all empty.
    static constexpr qint64 EmptyRecordBytes = 92;

    TCallDataObject() = default;
    // A row that belongs to a list leaves it first.
    ~TCallDataObject() override;

    QString ClassName() const override;
    void SaveToStream(TBaseStream &stream) const override;
    void LoadFromStream(TBaseStream &stream) override;

    // The list that holds the row, or null.
    TCallDataList *List() const { return FList; }

    // Calls visit(name, field) for every field of the row in file order: the one list of the
    // row's fields behind the job file's save and load and the tool's JSON. Field types: qint16,
    // qint32, qint64, QString (text), double (a date-time), std::array<QString, N>.
    template <typename Row, typename Visit> static void ForEachField(Row &row, Visit &&visit)
    {
        visit("OrdNo", row.OrdNo);
        visit("DtFrom", row.DtFrom);
        visit("ProcSec", row.ProcSec);
        visit("MyTelNo", row.MyTelNo);
        visit("ChNo", row.ChNo);
        visit("TelNo", row.TelNo);
        visit("CustName", row.CustName);
        visit("ZipCd", row.ZipCd);
        visit("Address", row.Address);
        visit("ExtraItems", row.ExtraItems);
        visit("ResultNm", row.ResultNm);
        visit("ResultCd", row.ResultCd);
        visit("ExecNum", row.ExecNum);
    }

    qint32 OrdNo = 0;    // 1-based order number
    double DtFrom = 0.0; // start of the last send attempt; 0.0 when none
    qint64 ProcSec = -1; // duration of the last attempt in whole seconds; -1 when none
    QString MyTelNo;     // own number of the line that sent
    qint16 ChNo = -1;    // 1-based line that sent; -1 when none
    QString TelNo;       // destination number, without hyphens
    QString CustName;    // fills <#名前#>
    QString ZipCd;       // fills <#郵便番号#>
    QString Address;     // fills <#住所#>
    std::array<QString, ExtraItemCount> ExtraItems; // never filled by the program
    QString ResultNm;                               // "成功", "失敗", "禁止番号" or empty
    qint16 ResultCd = CallResult::NotSent;
    QString ExecNum; // attempts made, as decimal text; empty before the first

private:
    friend class TCallDataList;
    TCallDataList *FList = nullptr;
};

// An ordered list of rows that owns them. Saved as the row count (int32) and every row in order.
class TCallDataList : public TStreamClass
{
public:
    TCallDataList() = default;
    // Frees every row.
    ~TCallDataList() override;

    QString ClassName() const override;
    void SaveToStream(TBaseStream &stream) const override;
    // Reads the count and appends that many rows (rows already in the list stay in front).
    void LoadFromStream(TBaseStream &stream) override;

    // Appends the row and takes it over (out of the list that held it, if any).
    TCallDataObject *Add(std::unique_ptr<TCallDataObject> row);
    // Appends a new empty row.
    TCallDataObject *Add();
    // Room for count more rows without moving the list.
    void Reserve(int count) { FItems.reserve(FItems.size() + size_t(std::max(0, count))); }
    int Count() const { return int(FItems.size()); }
    // 0-based; fails with "List index out of bounds (n)".
    TCallDataObject *Items(int index) const;
    // Frees every row, the last one first.
    void Clear();

private:
    friend class TCallDataObject;
    void Remove(TCallDataObject *row);

    std::vector<TCallDataObject *> FItems;
};
