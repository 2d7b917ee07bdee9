// Default-value descriptors: what value a field receives when a record is
// inserted or modified. This unit holds the family's base, the slot a field
// descriptor owns; the kinds of default value derive from it.
#pragma once

#include "engine/sd/qxsdDictionaryItem.h"

QX_DECLARE_EXCEPTION(EqxBaseDefaultValueDescriptorException, EqxDictionaryItemException);

class TqxBaseDefaultValueDescriptor : public TqxDictionaryItem {
public:
    using ClassRefType = TqxClassOf<TqxBaseDefaultValueDescriptor, TqxPersistent*>;
    QX_CLASS_FAMILY_ROOT(TqxBaseDefaultValueDescriptor, TqxDictionaryItem)

public:
    explicit TqxBaseDefaultValueDescriptor(TqxPersistent* aParent) : TqxDictionaryItem(aParent) {}
};

// The class a field's AddDefaultValue creates when it is given none.
inline constexpr char16_t qxDefaultDefaultValueClassName[] = u"TqxConstDefaultValueDescriptor";
