// The items told when the entries of a list (fields, files) are renumbered:
// kept in joining order, with no storage until the first one joins.
#pragma once

#include <algorithm>
#include <cstdint>
#include <memory>
#include <vector>

#include "engine/sd/descriptors/qxsdDictionaryItem.h"

class TqxChangeNotifyList {
public:
    // The item's handler of the renumbering, e.g.
    // &TqxDictionaryItem::diFieldNumberChanged.
    using Handler = void (TqxDictionaryItem::*)(bool aBefore, int32_t aOld, int32_t aNew);

    void Add(TqxDictionaryItem* aItem) {
        if (!cnlItems)
            cnlItems = std::make_unique<std::vector<TqxDictionaryItem*>>();
        cnlItems->push_back(aItem);
    }

    // The first entry of aItem leaves; an item not listed is no fault.
    void Remove(TqxDictionaryItem* aItem) {
        if (!cnlItems)
            return;
        auto& items = *cnlItems;
        const auto pos = std::find(items.begin(), items.end(), aItem);
        if (pos != items.end())
            items.erase(pos);
        if (items.empty())
            cnlItems.reset();
    }

    // Walks a copy of the list, so a handler may make items join or leave.
    void Notify(Handler aHandler, bool aBefore, int32_t aOld, int32_t aNew) const {
        if (!cnlItems)
            return;
        const std::vector<TqxDictionaryItem*> items = *cnlItems;
        for (TqxDictionaryItem* item : items)
            (item->*aHandler)(aBefore, aOld, aNew);
    }

private:
    std::unique_ptr<std::vector<TqxDictionaryItem*>> cnlItems;
};
