// The converters of Date, Time and DateTime sources: between the three date
// and time types, DateTime into Double, the stored bytes into byte arrays of
// 8 bytes or more, and texts in the target field's locale formats.
//
//   Date      day number, day 1 is 0001-01-01
//   Time      milliseconds since midnight
//   DateTime  day number x 86,400,000 + milliseconds of the day
//   Double    days since 1899-12-30 (day 693,594), the time as the fraction;
//             before that day the time counts away from zero
//
// A time alone has no date and a date alone no time: Time into Date or
// DateTime and Date into Time have no strict routine; the lenient one stores
// nothing (result 1: the target takes its default or null). DateTime into
// Date strictly needs a midnight, into Time strictly day 0.
//
// Texts: Time in the long time format, Date in the short date format,
// DateTime in both (the time left out at midnight), with the format settings
// of the target's locale (the system default, 0x0800, without one); 8-bit
// targets get the text in the system ANSI code page. Strict routines give
// 10002 for a text longer than the target holds, lenient ones cut it.
// Values that are no valid time stamp (a day below 1, a time outside the
// day) raise EConvertError when they are written as text or as a Double.
#pragma once

#include <cstdint>
#include <memory>

#include "engine/mappers/qxsdFieldMapperBase.h"
#include "engine/sd/descriptors/qxsdTypes.h"

struct TqxFormatSettings;

// What the text routines of the three classes read of their instance.
struct TqxDateTextFacts {
    TqxFieldType sourceType = qxtDate;
    TqxFieldType targetType = qxtShortString;
    int32_t targetLength = 0; // TL, in bytes
    const TqxFormatSettings* formatSettings = nullptr;
};

// The base of the three classes' instances.
class TqxDateMapperBase : public TqxBaseFieldMapper {
public:
    const TqxDateTextFacts& Facts() const { return facts_; }

protected:
    TqxDateTextFacts facts_;
};

#define QX_DATE_MAPPER_CLASS(Self, Prefix)                                                         \
    class Self : public TqxDateMapperBase {                                                        \
        QX_FIELD_MAPPER_CLASS(Self, TqxBaseFieldMapper)                                            \
    public:                                                                                        \
        static std::unique_ptr<TqxBaseFieldMapper>                                                 \
        ResolveMapping(TqxFieldDescriptor& aSourceField, TqxAbstractCursor* aSourceCursor,         \
                       TqxFieldDescriptor& aTargetField, TqxAbstractCursor* aTargetCursor,         \
                       const TqxFieldMapperDescriptor* aMapperDesc, TqxMappingMethod& aMapper);    \
        /* Create: the target's length and format settings, and its routine. */                   \
        Self(TqxFieldDescriptor& aSourceField, TqxFieldDescriptor& aTargetField,                   \
             TqxMappingMethod& aMapper, const TqxFieldMapperDescriptor* aMapperDesc);              \
        int32_t TargetLength() const { return Prefix##TargetLength; }                              \
        const TqxFormatSettings& FormatSettings() const { return *Prefix##FormatSettings; }        \
                                                                                                   \
    private:                                                                                       \
        int32_t Prefix##TargetLength;                                                              \
        const TqxFormatSettings* Prefix##FormatSettings;                                           \
    }

// Time sources: Date, Time, DateTime, ByteArray, ShortString, NullString,
// WideString.
QX_DATE_MAPPER_CLASS(TqxTimeMapper, tm);
// Date sources: the same targets.
QX_DATE_MAPPER_CLASS(TqxDateMapper, dm);
// DateTime sources: the same and Double.
QX_DATE_MAPPER_CLASS(TqxDateTimeMapper, dtm);

#undef QX_DATE_MAPPER_CLASS

// The platform's date-time value (days since 1899-12-30) of a DateTime's
// stored value; EConvertError when its day is below 1 or its time outside
// the day.
double qxStoredDateTimeToDateTime(double aStored);

void qxRegisterDateFieldMappers();
void qxUnregisterDateFieldMappers();
