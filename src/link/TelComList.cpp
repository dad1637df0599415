/*
 * Keeps an index-addressed list of link pointers; Delete and Items check the index first, and Sort
 * orders entries by port number.
 */
#include "TelComList.h"

#include "TelComMain.h"
#include "TelComTexts.h"

#include <algorithm>

int TTelComList::Add(TTelCom *link)
{
    FItems.append(link);
    // The new entry is last, so the first Add returns 0.
    return int(FItems.size()) - 1;
}

void TTelComList::CheckIndex(int index) const
{
    if (index < 0 || index >= Count())
        throw TTelComError(TelComTexts::ErrListIndex);
}

void TTelComList::Delete(int index)
{
    CheckIndex(index);
    FItems.removeAt(index);
}

void TTelComList::Clear()
{
    FItems.clear();
}

TTelCom *TTelComList::Items(int index) const
{
    CheckIndex(index);
    return FItems.at(index);
}

void TTelComList::Sort()
{
    std::sort(FItems.begin(), FItems.end(),
              [](const TTelCom *a, const TTelCom *b) { return a->PortNo() - b->PortNo() < 0; });
}
