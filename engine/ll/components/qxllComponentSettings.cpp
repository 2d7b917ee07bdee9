/*
 * Builds the description of one setting and derives its label from the name when no label has been
 * set.
 */
#include "engine/ll/components/qxllComponentSettings.h"

TqxBaseSetting::TqxBaseSetting(std::u16string_view aName, TqxVariant aDefaultValue,
                               TqxSettingType aSettingType, std::u16string_view aPropertyName)
    : fDefaultValue(std::move(aDefaultValue)), fPropertyName(aPropertyName), fName(aName),
      fSettingType(aSettingType) {}

std::u16string TqxBaseSetting::_Label() const {
    // An empty label counts as not set, so setting an empty text brings the derived label back.
    if (!fLabel.empty())
        return fLabel;
    std::u16string label;
    for (size_t i = 0; i < fName.size(); ++i) {
        // "EventLogEnabled" becomes "Event Log Enabled". Neighbouring capitals are split too, so
        // "ID" becomes "I D".
        if (i > 0 && fName[i] >= u'A' && fName[i] <= u'Z')
            label += u' ';
        label += fName[i];
    }
    return label;
}
