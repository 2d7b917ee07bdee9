/*
 * Converts time, date and date-time field values into each other, into raw bytes, into a double
 * and into text. A stored date is a 32-bit day number, a stored time 32-bit milliseconds, and a
 * stored date-time a double counting milliseconds, day number times milliseconds per day plus
 * time. The resolve template picks the routine: pairs without text are bound to the class and need
 * no state, while text targets get a mapper instance holding the target's length and format
 * settings. Text and double targets first pass through the platform's date-time value, whose range
 * check throws EConvertError, whereas values that do not fit return a failure code.
 */
#include "engine/mappers/qxsdFieldMapperDates.h"

#include <cmath>
#include <cstring>
#include <string>

#include "engine/ll/values/qxllDates.h"
#include "engine/ll/values/qxllFormat.h"
#include "engine/ll/errors/qxllRtlError.h"
#include "engine/mappers/qxsdFieldMapperDescriptor.h"
#include "engine/mappers/qxsdFieldMapperText.h"
#include "engine/sd/descriptors/qxsdFieldDescriptor.h"
#include "engine/sd/descriptors/qxsdLocaleDescriptor.h"

namespace {

constexpr uint32_t kDateFail = qxeInvalidFieldTransformation;
constexpr double kDay = double(qxMSecsPerDay);

// Copying the bytes, here and in storeDateValue, works at any address; a field's position in a
// record need not suit the alignment of an int32_t or a double.
template <class T>
T loadDateValue(const void* aSource) {
    T value;
    std::memcpy(&value, aSource, sizeof value);
    return value;
}

template <class T>
void storeDateValue(void* aTarget, T aValue) {
    std::memcpy(aTarget, &aValue, sizeof aValue);
}

[[noreturn]] void invalidTimeStamp(int64_t aDay, int64_t aTime) {
    throw EConvertError(qxFormat("'%lld.%lld' is not a valid timestamp", (long long)aDay,
                                 (long long)aTime));
}

// The platform's date-time value of a day and a time of day, in one
// division: before 1899-12-30 the time counts away from zero.
double dateTimeOf(int64_t aDay, int64_t aTime) {
    // Day 1 is the first accepted day, and the time must lie within one day, so the negative time
    // that splitStored yields for a negative value is refused as well.
    if (aDay < 1 || aDay > INT32_MAX || aTime < 0 || aTime >= qxMSecsPerDay)
        invalidTimeStamp(aDay, aTime);
    const int64_t days = aDay - qxDateDelta;
    // Two days before the base date at 06:00, days is -2 and aTime 21600000, giving -172800000 -
    // 21600000 = -194400000 milliseconds and a result of -2.25. Adding the time instead would give
    // -1.75.
    const int64_t msecs = days * qxMSecsPerDay + (days < 0 ? -aTime : aTime);
    return double(msecs) / kDay;
}

// Day and milliseconds of a DateTime's stored value.
void splitStored(double aStored, int64_t& aDay, int64_t& aTime) {
    // A stored 129600000 is 1.5 days: day becomes 1 and the remaining 43200000 milliseconds are
    // 12:00. Fractions of a millisecond are dropped.
    const double day = std::trunc(aStored / kDay);
    // Written as a negated comparison so that NaN, for which every comparison is false, is refused
    // together with infinities and huge values. Converting such a double to int64_t would be
    // undefined.
    if (!(std::fabs(day) < 9.0e15))
        invalidTimeStamp(0, 0);
    aDay = int64_t(day);
    aTime = int64_t(std::trunc(aStored - day * kDay));
}

// ---- Routines bound to the class -----------------------------------------------------

template <size_t N>
uint32_t copyDateBytes(const void*, const void* aSource, void* aTarget) {
    std::memcpy(aTarget, aSource, N);
    return 0;
}

// A date has no time and a time no date: nothing to storeDateValue, so the target
// takes its default value or null (a day 0 would be no date at all).
uint32_t storeNothing(const void*, const void*, void*) {
    // The non-zero result tells the caller that the target was not written.
    return 1;
}

// Gives midnight of the day: day 2 becomes 172800000.
uint32_t dateToDateTime(const void*, const void* aSource, void* aTarget) {
    storeDateValue<double>(aTarget, double(loadDateValue<int32_t>(aSource)) * kDay);
    return 0;
}

// For a stored 129600000, days is 1.5 and day is 1. Strict mappings fail because the 12 hours
// would be lost, lenient ones store day 1.
template <bool Lenient>
uint32_t dateTimeToDate(const void*, const void* aSource, void* aTarget) {
    const double days = loadDateValue<double>(aSource) / kDay;
    const double day = std::trunc(days);
    if (!Lenient && days != day)
        return kDateFail;
    // Applies to lenient mappings too, since a day outside the 32-bit range cannot be stored at
    // all; the negated form also catches NaN.
    if (!(std::fabs(day) <= double(INT32_MAX)))
        return kDateFail;
    storeDateValue<int32_t>(aTarget, int32_t(day));
    return 0;
}

// A strict conversion accepts only values whose day part is 0, as any other date would be lost. A
// lenient one drops the date: 129600000 leaves 43200000, which is 12:00.
template <bool Lenient>
uint32_t dateTimeToTime(const void*, const void* aSource, void* aTarget) {
    const double stored = loadDateValue<double>(aSource);
    const double day = std::trunc(stored / kDay);
    if (!Lenient && day != 0)
        return kDateFail;
    // NaN and infinity have no time of day, and the conversion to int32_t below would be undefined
    // for them.
    if (!std::isfinite(day))
        return kDateFail;
    storeDateValue<int32_t>(aTarget, int32_t(std::trunc(stored - day * kDay)));
    return 0;
}

// Unlike the two routines above, this one reports an unusable value by the EConvertError of the
// range checks, not by a return code.
uint32_t dateTimeToDouble(const void*, const void* aSource, void* aTarget) {
    storeDateValue<double>(aTarget, qxStoredDateTimeToDateTime(loadDateValue<double>(aSource)));
    return 0;
}

// ---- Texts ---------------------------------------------------------------------------

const TqxDateTextFacts& dateFactsOf(const void* aSelf) {
    // Has to name the same base class to which the mapper constructors convert the instance before
    // storing it as data.
    return static_cast<const TqxDateMapperBase*>(aSelf)->Facts();
}

// The value's text: 8-bit in the system code page, or UTF-16.
std::string ansiText(const TqxDateTextFacts& f, const void* aSource) {
    switch (f.sourceType) {
    case qxtTime:
        // Using the base date as the day makes the day part 0, so only the fraction remains:
        // 43200000 becomes 0.5.
        return qxTimeToAnsiStr(dateTimeOf(qxDateDelta, loadDateValue<int32_t>(aSource)), *f.formatSettings);
    case qxtDate:
        return qxDateToAnsiStr(dateTimeOf(loadDateValue<int32_t>(aSource), 0), *f.formatSettings);
    default:
        return qxDateTimeToAnsiStr(qxStoredDateTimeToDateTime(loadDateValue<double>(aSource)),
                                   *f.formatSettings);
    }
}

// The UTF-16 counterpart of ansiText. The two must treat the source types alike, or the same value
// would read differently in an 8-bit and a wide target.
std::u16string wideText(const TqxDateTextFacts& f, const void* aSource) {
    switch (f.sourceType) {
    case qxtTime:
        return qxTimeToStr(dateTimeOf(qxDateDelta, loadDateValue<int32_t>(aSource)), *f.formatSettings);
    case qxtDate:
        return qxDateToStr(dateTimeOf(loadDateValue<int32_t>(aSource), 0), *f.formatSettings);
    default:
        return qxDateTimeToStr(qxStoredDateTimeToDateTime(loadDateValue<double>(aSource)),
                               *f.formatSettings);
    }
}

// Strict: 10002 for a text longer than the target holds, the target left as
// it was. Lenient: the text cut to it.
template <bool Lenient>
uint32_t toText(const void* aSelf, const void* aSource, void* aTarget) {
    const TqxDateTextFacts& f = dateFactsOf(aSelf);
    // Units are bytes for the 8-bit texts and UTF-16 units for a wide text, matching what size()
    // counts in each branch below.
    const size_t units = size_t(qxTextUnits(f.targetType, f.targetLength));
    auto* target = static_cast<uint8_t*>(aTarget);
    if (f.targetType == qxtWideString) {
        const std::u16string text = wideText(f, aSource);
        if (!Lenient && text.size() > units)
            return kDateFail;
        qxStoreWideText(target, text.data(), std::min(text.size(), units));
    } else {
        const std::string text = ansiText(f, aSource);
        if (!Lenient && text.size() > units)
            return kDateFail;
        qxStoreAnsiText(f.targetType, target, reinterpret_cast<const uint8_t*>(text.data()),
                        std::min(text.size(), units));
    }
    return 0;
}

// The format settings of the target field's locale; 0x0800 (the system
// default locale) without one.
const TqxFormatSettings& targetSettings(TqxFieldDescriptor& aTargetField) {
    const TqxLocaleDescriptor* locale = aTargetField.UsedLocaleDescriptor();
    // A descriptor whose locale is 0 is treated like a missing one.
    const uint32_t id = locale != nullptr && locale->Locale() != 0 ? locale->Locale() : 0x0800;
    // The mapper keeps the address of these settings, not a copy, so they have to live as long as
    // the mapper.
    return qxFormatSettingsForLocale(id);
}

bool isTextType(TqxFieldType aType) {
    return aType == qxtShortString || aType == qxtNullString || aType == qxtWideString;
}

// The class-bound routine of a pair, or none; aInstance set when the pair
// needs an instance (the texts).
TqxMappingMethod::TCode classRoutine(TqxFieldType aSource, TqxFieldDescriptor& aTarget,
                                     bool aLenient, bool& aInstance) {
    aInstance = false;
    const TqxFieldType target = aTarget.Type();
    if (isTextType(target)) {
        aInstance = true;
        return nullptr;
    }
    if (target == qxtByteArray) {
        // The limit is 8 bytes for the 4-byte dates and times too, although only 4 bytes are
        // copied for them.
        if (aTarget.Units() < 8)
            return nullptr;
        return aSource == qxtDateTime ? &copyDateBytes<8> : &copyDateBytes<4>;
    }
    switch (aSource) {
    case qxtTime:
        if (target == qxtTime)
            return &copyDateBytes<4>;
        // A strict mapping gets no routine here, so the pair is refused when it is resolved and
        // not at each value.
        if (target == qxtDate || target == qxtDateTime)
            return aLenient ? &storeNothing : nullptr;
        return nullptr;
    case qxtDate:
        if (target == qxtDate)
            return &copyDateBytes<4>;
        if (target == qxtTime)
            return aLenient ? &storeNothing : nullptr;
        if (target == qxtDateTime)
            return &dateToDateTime;
        return nullptr;
    case qxtDateTime:
        if (target == qxtDateTime)
            return &copyDateBytes<8>;
        if (target == qxtDate)
            return aLenient ? &dateTimeToDate<true> : &dateTimeToDate<false>;
        if (target == qxtTime)
            return aLenient ? &dateTimeToTime<true> : &dateTimeToTime<false>;
        // A double target is served from a date-time only; times and dates fall through to no
        // routine.
        if (target == qxtDouble)
            return &dateTimeToDouble;
        return nullptr;
    default:
        return nullptr;
    }
}

// Shared by the three mapper classes. The routine's data differs by case: for a text target the
// constructor stores the instance itself, for the others the class is stored here. If classRoutine
// finds nothing, the mapping method stays untouched.
template <class Mapper>
std::unique_ptr<TqxBaseFieldMapper>
resolve(TqxFieldType aServed, TqxFieldDescriptor& aSourceField, TqxFieldDescriptor& aTargetField,
        const TqxFieldMapperDescriptor* aMapperDesc, TqxMappingMethod& aMapper) {
    if (aSourceField.Type() != aServed)
        return nullptr;
    bool instance = false;
    const TqxMappingMethod::TCode code = classRoutine(aServed, aTargetField,
                                                      qxIsLenientMapping(aMapperDesc), instance);
    if (instance)
        return std::make_unique<Mapper>(aSourceField, aTargetField, aMapper, aMapperDesc);
    if (code != nullptr) {
        aMapper.Code = code;
        aMapper.Data = &Mapper::StaticClass();
    }
    return nullptr;
}

} // namespace

// Changes from the stored count of milliseconds to days relative to 1899-12-30. A stored value of
// qxDateDelta + 1 days and 21600000 milliseconds gives 1.25. Throws EConvertError for values
// outside the range of dateTimeOf.
double qxStoredDateTimeToDateTime(double aStored) {
    int64_t day;
    int64_t time;
    splitStored(aStored, day, time);
    return dateTimeOf(day, time);
}

// The three mappers differ only in the source type they serve and in the prefix of their fields,
// which is pasted onto the names. The constructor is reached for text targets only, so it binds
// toText without looking at the target type. It must store the pointer as TqxDateMapperBase,
// because dateFactsOf casts back to that type.
#define QX_DATE_MAPPER_BODY(Self, Prefix, Served)                                                  \
    std::unique_ptr<TqxBaseFieldMapper> Self::ResolveMapping(                                      \
        TqxFieldDescriptor& aSourceField, TqxAbstractCursor*, TqxFieldDescriptor& aTargetField,    \
        TqxAbstractCursor*, const TqxFieldMapperDescriptor* aMapperDesc,                           \
        TqxMappingMethod& aMapper) {                                                               \
        return resolve<Self>(Served, aSourceField, aTargetField, aMapperDesc, aMapper);            \
    }                                                                                              \
    Self::Self(TqxFieldDescriptor& aSourceField, TqxFieldDescriptor& aTargetField,                 \
               TqxMappingMethod& aMapper, const TqxFieldMapperDescriptor* aMapperDesc)             \
        : Prefix##TargetLength(aTargetField.Length()),                                             \
          Prefix##FormatSettings(&targetSettings(aTargetField)) {                                  \
        facts_.sourceType = aSourceField.Type();                                                   \
        facts_.targetType = aTargetField.Type();                                                   \
        facts_.targetLength = Prefix##TargetLength;                                                \
        facts_.formatSettings = Prefix##FormatSettings;                                            \
        aMapper.Code = qxIsLenientMapping(aMapperDesc) ? &toText<true> : &toText<false>;           \
        aMapper.Data = static_cast<const TqxDateMapperBase*>(this);                                \
    }

QX_DATE_MAPPER_BODY(TqxTimeMapper, tm, qxtTime)
QX_DATE_MAPPER_BODY(TqxDateMapper, dm, qxtDate)
QX_DATE_MAPPER_BODY(TqxDateTimeMapper, dtm, qxtDateTime)

#undef QX_DATE_MAPPER_BODY

namespace {

// Targets common to the three sources. A pair listed here can still be refused by classRoutine,
// for instance a time into a date under a strict mapping.
constexpr TqxFieldType kDateTargets[] = {qxtDate,      qxtTime,       qxtDateTime,  qxtByteArray,
                                         qxtShortString, qxtNullString, qxtWideString};

} // namespace

void qxRegisterDateFieldMappers() {
    for (TqxFieldType target : kDateTargets) {
        TqxBaseFieldMapper::RegisterMapper(TqxTimeMapper::StaticClass(), qxtTime, target);
        TqxBaseFieldMapper::RegisterMapper(TqxDateMapper::StaticClass(), qxtDate, target);
    }
    // Double is registered apart from the list because classRoutine has a routine for it from
    // date-time sources alone.
    TqxBaseFieldMapper::RegisterMapper(TqxDateTimeMapper::StaticClass(), qxtDateTime, qxtDouble);
    for (TqxFieldType target : kDateTargets)
        TqxBaseFieldMapper::RegisterMapper(TqxDateTimeMapper::StaticClass(), qxtDateTime, target);
}

// Takes the classes out in the reverse order of their first registration, one call for each.
void qxUnregisterDateFieldMappers() {
    TqxBaseFieldMapper::UnregisterMapper(TqxDateTimeMapper::StaticClass());
    TqxBaseFieldMapper::UnregisterMapper(TqxDateMapper::StaticClass());
    TqxBaseFieldMapper::UnregisterMapper(TqxTimeMapper::StaticClass());
}
