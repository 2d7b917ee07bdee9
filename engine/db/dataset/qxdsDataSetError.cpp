/*
 * Puts the component's display name and a colon in front of the message, then hands the joined
 * text to the base exception as the error's text.
 */
#include "engine/db/dataset/qxdsDataSetError.h"

#include <string>

#include "engine/ll/components/qxllComponent.h"

namespace {

std::u16string withComponent(const TqxComponent_BCB* aComponent, std::u16string_view aText) {
    std::u16string text = qxComponentErrorName(aComponent);
    text += u": ";
    text += aText;
    return text;
}

} // namespace

EqxDataSetError::EqxDataSetError(const TqxComponent_BCB* aComponent, std::u16string_view aText)
    : EqxBaseException(std::u16string_view(withComponent(aComponent, aText))) {}
