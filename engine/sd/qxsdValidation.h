// Validation lists: the checks a field (TqxFieldValidationsDescriptor) or a
// whole record (TqxFieldsValidationsDescriptor) carries. This unit holds the
// lists' family, the slots the field and fields descriptors own; the
// validations themselves derive from their own family.
#pragma once

#include "engine/sd/qxsdDictionaryItem.h"

QX_DECLARE_EXCEPTION(EqxFieldValidationsDescriptorException, EqxDictionaryItemException);
QX_DECLARE_EXCEPTION(EqxFieldsValidationsDescriptorException,
                     EqxFieldValidationsDescriptorException);

class TqxFieldValidationsDescriptor : public TqxDictionaryItem {
public:
    using ClassRefType = TqxClassOf<TqxFieldValidationsDescriptor, TqxPersistent*>;
    QX_CLASS_FAMILY_ROOT(TqxFieldValidationsDescriptor, TqxDictionaryItem)

public:
    explicit TqxFieldValidationsDescriptor(TqxPersistent* aParent) : TqxDictionaryItem(aParent) {}
};

class TqxFieldsValidationsDescriptor : public TqxFieldValidationsDescriptor {
    QX_CLASS(TqxFieldsValidationsDescriptor, TqxFieldValidationsDescriptor)

public:
    explicit TqxFieldsValidationsDescriptor(TqxPersistent* aParent)
        : TqxFieldValidationsDescriptor(aParent) {}
};
