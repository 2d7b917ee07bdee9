// The data-set layer's database error and its texts.
//
// Every failure the layer itself reports is an EqxDataSetError naming the data
// set (or, later, the field) it concerns; it carries no engine error code. The
// engine's data sets raise EqxDatabaseError, which derives from it and adds
// the code, so a caller that catches this class catches both.
#pragma once

#include <string_view>

#include "engine/ll/errors/qxllException.h"

class TqxComponent_BCB;

class EqxDataSetError : public EqxBaseException {
public:
    using EqxBaseException::EqxBaseException;
    // "Orbelle: <component>: <text> [no error code]"; the component shows as
    // its name, else "<unnamed <class> instance>", else "<nil pointer>".
    EqxDataSetError(const TqxComponent_BCB* aComponent, std::u16string_view aText);
};

// The layer's texts.
inline constexpr char16_t qxSDataSetClosed[] = u"Cannot perform this operation on a closed dataset";
inline constexpr char16_t qxSDataSetOpen[] = u"Cannot perform this operation on an open dataset";
inline constexpr char16_t qxSDataSetUniDirectional[] =
    u"Operation not allowed on a unidirectional dataset";
inline constexpr char16_t qxSNotEditing[] = u"Dataset not in edit or insert mode";
inline constexpr char16_t qxSDataSetEmpty[] = u"Cannot perform this operation on an empty dataset";
inline constexpr char16_t qxSDataSetReadOnly[] = u"Cannot modify a read-only dataset";
inline constexpr char16_t qxSRecordNotFound[] = u"Record not found";
inline constexpr char16_t qxSBookmarkMismatch[] = u"Bookmark does not match the dataset";
