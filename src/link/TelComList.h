#pragma once

#include <QList>

class TTelCom;

// An ordered list of links. It does not own them: clearing or destroying the list never frees a
// link (their owner does).
class TTelComList
{
public:
    TTelComList() = default;
    ~TTelComList() { Clear(); }
    TTelComList(const TTelComList &) = delete;
    TTelComList &operator=(const TTelComList &) = delete;

    // Appends; returns the new index.
    int Add(TTelCom *link);
    // Removes the entry; the link is not freed. Raises TTelComError for a bad index.
    void Delete(int index);
    void Clear();
    // Raises TTelComError "インデックスがリストの範囲を超えています" for an index outside 0..Count-1.
    TTelCom *Items(int index) const;
    int Count() const { return int(FItems.size()); }
    // Ascending PortNo; equal port numbers keep no defined order.
    void Sort();

private:
    void CheckIndex(int index) const;
    QList<TTelCom *> FItems;
};
