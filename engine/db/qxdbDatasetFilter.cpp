// The engine data set's filters, find and locate: the expression filter and
// the per-record callback filter the data set sets on its cursor, the
// find-record search through them, and Locate / Lookup by a one-off filter.
#include <cstring>

#include "engine/db/qxdbDataset.h"
#include "engine/db/qxdbFilterParser.h"
#include "engine/ll/errors/qxllErrorCodes.h"
#include "engine/ll/errors/qxllException.h"
#include "engine/ll/text/qxllLocales.h"
#include "engine/sd/abstract/qxsdAbstractCursor.h"
#include "engine/sd/keys/qxsdFilterEngineSQL.h"
#include "engine/sd/keys/qxsdFilterEngineSimpleExpression.h"

namespace {

// Copies nothing of its own: the expression, text and code page go straight to the descriptor, and
// the caller owns the result.
std::unique_ptr<TqxBaseFilterDescriptor> dsfMakeSimpleFilter(const TqxCANExpr& aExpression,
                                                             std::u16string_view aFilterText,
                                                             int32_t aCodePage) {
    return std::make_unique<TqxSimpleExpressionFilterDescriptor>(aExpression, aFilterText,
                                                                 aCodePage);
}

// How often Locate searches again for a record deleted before it was shown.
constexpr int kLocateRetries = 100;

} // namespace

// Both the ftSimple filter and the one-off filter of LocateRecord are made through the function
// returned here, so a change of descriptor type reaches filtering and locating alike.
TqxSimpleExpressionFilterFactory TqxDataset::GetSimpleExpressionFilterClass() {
    return &dsfMakeSimpleFilter;
}

const TqxSqlFilterDescriptorClass& TqxDataset::GetSqlFilterClass() {
    return TqxSqlFilterDescriptor::StaticClass();
}

// ---- Building the filters ---------------------------------------------------------------------

void TqxDataset::dsBuildExprFilter() {
    // The id is zeroed before the removal is checked, so a failing FilterRemove cannot leave an
    // old id behind to be removed a second time. Zero stands for "no filter" throughout.
    if (const TqxFilterID old = std::exchange(dsExprFilter, 0))
        dsCheck(dsAbstractCursor->FilterRemove(old));
    if (Filter().empty())
        return;
    std::unique_ptr<TqxBaseFilterDescriptor> descriptor;
    switch (dsFilterType) {
    case ftSqlWhere:
        descriptor = GetSqlFilterClass().CreateFromText(Filter());
        break;
    case ftSimple: {
        const int32_t codePage = qxThreadLocaleCodePage();
        TqxCANExpr expression;
        // Parser errors are raised again through dsRaise with the same code and text, so that they
        // are reported on behalf of this data set.
        try {
            expression = qxParseFilterText(Filter(), FilterOptions(), FieldDefs(), codePage);
        } catch (const EqxBaseException& error) {
            dsRaise(this, error.GetErrorCode(), error.GetErrorString());
        }
        // Text that parses to no expression leaves dsExprFilter at 0, just as empty text does.
        if (expression.empty())
            return;
        descriptor = GetSimpleExpressionFilterClass()(expression, Filter(), codePage);
        break;
    }
    default:
        dsRaise(this, qxeCapabilityNotSupported, qxSFilterTypeNotSupported);
    }
    TqxFilterID id = 0;
    // The filter is only added here, not activated; dsChangeFilter activates it when the data set
    // is filtered. The id is stored after the check, so a failed add leaves dsExprFilter at 0.
    dsCheck(dsAbstractCursor->FilterAddCustom(*descriptor, id));
    dsExprFilter = id;
}

// Called by the cursor for a candidate record, with the data set as cookie. It points
// dsRecordToFilter at the cursor's buffer and enters the dsFilter state, so that the handler's
// field reads see that record instead of the current one. Without a handler the record passes.
bool TqxDataset::dsFilterCallback(void* aCookie, const uint8_t* aBuffer) {
    auto* self = static_cast<TqxDataset*>(aCookie);
    const TFilterRecordEvent& handler = self->OnFilterRecord();
    if (!handler)
        return true;
    TqxDataSetTempState filtering(*self, dsFilter);
    // The former pointer is kept rather than reset to null, so a callback that runs inside another
    // filter or lookup read gives the outer one its buffer back, also when the handler throws.
    uint8_t* const saved = self->dsRecordToFilter;
    self->dsRecordToFilter = const_cast<uint8_t*>(aBuffer);
    // A handler that leaves the argument alone accepts the record.
    bool accept = true;
    try {
        handler(*self, accept);
    } catch (...) {
        self->dsRecordToFilter = saved;
        throw;
    }
    self->dsRecordToFilter = saved;
    return accept;
}

// Works like dsBuildExprFilter: drops the old filter, adds the new one inactive, and leaves the id
// at 0 if no handler is set.
void TqxDataset::dsBuildFuncFilter() {
    if (const TqxFilterID old = std::exchange(dsFuncFilter, 0))
        dsCheck(dsAbstractCursor->FilterRemove(old));
    if (!OnFilterRecord())
        return;
    TqxFilterID id = 0;
    dsCheck(dsAbstractCursor->FilterAddCallback(this, &TqxDataset::dsFilterCallback, id));
    dsFuncFilter = id;
}

// ---- Changing them -----------------------------------------------------------------------------

void TqxDataset::SetFiltered(bool aValue) {
    if (!Active()) {
        TqxBaseDataSet::SetFiltered(aValue);
        return;
    }
    CheckBrowseMode();
    if (Filtered() != aValue) {
        InvalidateLookupCursor();
        // The cursor is brought to the current record before the set of visible records changes
        // under it.
        if (dsFilterResync)
            UpdateCursorPos();
        if (aValue)
            ActivateFilters();
        else
            DeactivateFilters();
        // The property changes only after the cursor's filters did, so an exception from switching
        // them leaves Filtered at its old value.
        TqxBaseDataSet::SetFiltered(aValue);
    }
    if (dsFilterResync)
        First();
}

// Common path of the three filter setters, each of which passes the current values for the two it
// does not change. On a closed data set the values are only stored.
void TqxDataset::dsChangeFilter(std::u16string_view aText, TqxFilterOptions aOptions,
                                TqxFilterType aType) {
    if (aText != Filter() || aOptions != FilterOptions() || aType != dsFilterType) {
        // The new values are stored before the rebuild because dsBuildExprFilter reads them back
        // from the properties, not from arguments.
        dsFilterType = aType;
        TqxBaseDataSet::SetFilterText(aText);
        TqxBaseDataSet::SetFilterOptions(aOptions);
        if (Active()) {
            CheckBrowseMode();
            InvalidateLookupCursor();
            dsBuildExprFilter();
            if (Filtered() && dsExprFilter != 0)
                dsCheck(dsAbstractCursor->FilterActivate(dsExprFilter));
        }
    }
    if (Active() && Filtered() && dsFilterResync)
        First();
}

void TqxDataset::SetFilterText(std::u16string_view aValue) {
    dsChangeFilter(aValue, FilterOptions(), dsFilterType);
}

void TqxDataset::SetFilterOptions(TqxFilterOptions aValue) {
    dsChangeFilter(Filter(), aValue, dsFilterType);
}

void TqxDataset::SetFilterType(TqxFilterType aValue) {
    dsChangeFilter(Filter(), FilterOptions(), aValue);
}

void TqxDataset::SetOnFilterRecord(TFilterRecordEvent aHandler) {
    if (!Active()) {
        TqxBaseDataSet::SetOnFilterRecord(std::move(aHandler));
        return;
    }
    // Only going from no handler to no handler counts as no change; setting a handler again
    // rebuilds the filter.
    if (!aHandler && !OnFilterRecord())
        return;
    CheckBrowseMode();
    InvalidateLookupCursor();
    TqxBaseDataSet::SetOnFilterRecord(std::move(aHandler));
    dsBuildFuncFilter();
    // The handler has been moved away by now, so the filter id tells whether there is one to
    // activate.
    if (Filtered() && dsFuncFilter != 0)
        dsCheck(dsAbstractCursor->FilterActivate(dsFuncFilter));
    if (dsFilterResync)
        First();
}

// ---- Reading through them -----------------------------------------------------------------------

uint32_t TqxDataset::dsReadStep(bool aForward, uint8_t* aBuffer) {
    // A filter timeout repeats the same step for as long as DoServerFilterTimeout returns true.
    // Otherwise the timeout code goes back to the caller like any other result.
    for (;;) {
        const uint32_t code = aForward ? dsAbstractCursor->RecordGetNext(qxltNoLock, aBuffer)
                                       : dsAbstractCursor->RecordGetPrior(qxltNoLock, aBuffer);
        if (code != qxeFilterTimedOut || DoServerFilterTimeout())
            return code;
    }
}

bool TqxDataset::FindRecord(bool aRestart, bool aGoForward) {
    CheckBrowseMode();
    DoBeforeScroll();
    SetFound(false);
    if (dsInternalWriteOnly)
        return false;
    UpdateCursorPos();
    CursorPosChanged();
    // Filters are switched on just for this search if the data set is not filtered. If it is, they
    // are active already and must stay so afterwards.
    const bool activate = !Filtered();
    if (activate)
        ActivateFilters();
    uint32_t code;
    try {
        // A flipped order turns the direction round: a forward search with dsFlipOrder set gives
        // false, so a restart begins at the cursor's end and reads with RecordGetPrior.
        const bool forward = aGoForward != dsFlipOrder;
        if (aRestart)
            dsCheck(forward ? dsAbstractCursor->SetToBegin() : dsAbstractCursor->SetToEnd());
        code = dsReadStep(forward, TempBuffer());
    } catch (...) {
        if (activate)
            DeactivateFilters();
        throw;
    }
    // Switched off before Resync, so that the records around the found one are fetched without the
    // temporary filtering.
    if (activate)
        DeactivateFilters();
    // Running off either end means no match, not an error; Found stays false and the after-scroll
    // event is not raised.
    if (code == qxeAtBeginningOfTable || code == qxeAtEndOfTable)
        return false;
    dsCheck(code);
    Resync({rmExact, rmCenter});
    SetFound(true);
    DoAfterScroll();
    return true;
}

// ---- Locate and lookup ---------------------------------------------------------------------------

bool TqxDataset::LocateRecord(std::u16string_view aKeyFields, const TqxVariant& aKeyValues,
                              TqxLocateOptions aOptions, bool aLookup) {
    CheckBrowseMode();
    CursorPosChanged();
    if (dsInternalWriteOnly)
        return false;
    const std::vector<TqxField*> fields = GetFieldList(aKeyFields);
    const int32_t codePage = qxThreadLocaleCodePage();
    TqxCANExpr expression;
    try {
        expression = qxBuildLocateExpr(fields, aKeyValues, aOptions, codePage);
    } catch (const EqxBaseException& error) {
        dsRaise(this, error.GetErrorCode(), error.GetErrorString());
    }
    const std::unique_ptr<TqxBaseFilterDescriptor> filter =
        GetSimpleExpressionFilterClass()(expression, u"", codePage);
    // The search runs on from the cursor's place: from the first record it
    // finds the first match, wherever the data set stood.
    dsCheck(dsFlipOrder ? dsAbstractCursor->SetToEnd() : dsAbstractCursor->SetToBegin());
    // The descriptor is lent for this one search and never added to the cursor's filters, so there
    // is no id to remove later.
    uint32_t code = dsAbstractCursor->SetToFilter(filter.get(), nullptr, !dsFlipOrder);
    if (code == 0 && aLookup)
        code = dsAbstractCursor->RecordGet(qxltNoLock, TempBuffer());
    if (code == qxeNoCurrentRecord || code == qxeRecordNotFound)
        return false;
    dsCheck(code);
    return true;
}

// Each retry searches from the start again, so it can settle on a later match once the deleted one
// is gone. Attempts count from 0 and the limit is tested before retrying, so at most 101 searches
// are made before the error gets out.
bool TqxDataset::dsLocateByFilter(std::u16string_view aKeyFields, const TqxVariant& aKeyValues,
                                  TqxLocateOptions aOptions) {
    for (int attempt = 0;; ++attempt) {
        if (!LocateRecord(aKeyFields, aKeyValues, aOptions, false))
            return false;
        try {
            Resync({rmExact, rmCenter});
        } catch (const EqxDatabaseError& error) {
            if (error.GetErrorCode() != qxeRecordDeleted || attempt >= kLocateRetries)
                throw;
            continue;
        } catch (const EqxDataSetError&) {
            // The layer's "record not found" of an exact resynchronisation:
            // the found record went before it could be shown.
            if (attempt >= kLocateRetries)
                dsRaise(this, qxeRecordDeleted);
            continue;
        }
        DoAfterScroll();
        return true;
    }
}

bool TqxDataset::Locate(std::u16string_view aKeyFields, const TqxVariant& aKeyValues,
                        TqxLocateOptions aOptions) {
    CheckBiDirectional();
    CheckBrowseMode();
    // Raised once here, outside the retry loop, so repeated searches do not repeat the event.
    DoBeforeScroll();
    return dsLocateByFilter(aKeyFields, aKeyValues, aOptions);
}

// One field gives its plain value; any other count gives an array in field list order, so two
// fields give an array of two. TempBuffer must already hold the found record.
TqxVariant TqxDataset::dsLookupResult(std::u16string_view aResultFields) {
    // The result fields read the found record from the temporary buffer.
    TqxDataSetTempState filtering(*this, dsFilter);
    uint8_t* const saved = dsRecordToFilter;
    dsRecordToFilter = TempBuffer();
    TqxVariant result;
    try {
        const std::vector<TqxField*> fields = GetFieldList(aResultFields);
        if (fields.size() == 1) {
            result = fields.front()->Value();
        } else {
            TqxVariant::TArray values;
            for (TqxField* field : fields)
                values.push_back(field->Value());
            result = TqxVariant(std::move(values));
        }
    } catch (...) {
        dsRecordToFilter = saved;
        throw;
    }
    dsRecordToFilter = saved;
    return result;
}

TqxVariant TqxDataset::Lookup(std::u16string_view aKeyFields, const TqxVariant& aKeyValues,
                              std::u16string_view aResultFields) {
    CheckBiDirectional();
    if (!LocateRecord(aKeyFields, aKeyValues, {}, true))
        return TqxVariant::Null();
    // Calculated fields are filled in the buffer first, as they may be among the result fields.
    // The order is fixed: LocateRecord fills TempBuffer, this completes it, dsLookupResult reads
    // it.
    GetCalcFields(TempBuffer());
    return dsLookupResult(aResultFields);
}
