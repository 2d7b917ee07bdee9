// The table proxy's indices: the questions the planner, SELECT and the
// definitions ask, the current index, indices built on the open table
// (through the server cursor, each rebuilt at once by the rebuild-index
// task on this thread), the external indices kept in temporary tables, and
// the sorting of temporary tables.
#include "engine/sql/proxy/qxsqlServerTableProxy.h"

#include <algorithm>
#include <cstring>
#include <memory>

#include "engine/ll/errors/qxllConvertException.h"
#include "engine/ll/errors/qxllErrorCodes.h"
#include "engine/ll/text/qxllText.h"
#include "engine/ll/text/qxllWideString.h"
#include "engine/ll/threads/qxllTimeout.h"
#include "engine/sd/abstract/qxsdAbstractCursor.h"
#include "engine/sd/abstract/qxsdTaskInfo.h"
#include "engine/sd/descriptors/qxsdDataDictionary.h"
#include "engine/sd/descriptors/qxsdFieldDescriptor.h"
#include "engine/sd/descriptors/qxsdFieldsDescriptor.h"
#include "engine/sd/descriptors/qxsdFileDescriptor.h"
#include "engine/sd/descriptors/qxsdIndexDescriptor.h"
#include "engine/sd/descriptors/qxsdIndicesDescriptor.h"
#include "engine/sd/descriptors/qxsdLocaleDescriptor.h"
#include "engine/sd/keys/qxsdKeyDescriptor.h"
#include "engine/sd/keys/qxsdKeyFieldEngine.h"
#include "engine/sd/text/qxsdTokenKeys.h"
#include "engine/sql/expr/qxsqlCompare.h"
#include "engine/sql/front/qxsqlException.h"
#include "engine/sql/proxy/qxsqlFieldDefList.h"
#include "engine/sql/proxy/qxsqlProxyExceptions.h"
#include "engine/sql/proxy/qxsqlProxyNames.h"
#include "engine/sql/proxy/qxsqlRecordCopier.h"
#include "engine/sql/proxy/qxsqlServerDatabaseProxy.h"
#include "engine/sql/proxy/qxsqlServerFieldProxy.h"

namespace {

// Has two uses: IndexName returns it for a number that no index has, and AddAndSetIndex puts it
// into CurIndex so that the next SetIndex cannot mistake the current index for the one asked for.
constexpr std::u16string_view qxtpiUnknownIndex = u"$$$UnKnOwN$$$";
// The last column of an external index's table. It holds the record number of the source row,
// which leads from an index entry back to the record it came from.
constexpr std::u16string_view qxtpiRecordIdField = u"$$REC#";

// The five text types, keyed as texts.
bool qxtpiIsTextKeyType(TqxFieldType aType) {
    return aType == qxtChar || aType == qxtWideChar || aType == qxtShortString ||
           aType == qxtNullString || aType == qxtWideString;
}

// The types no key can hold.
bool qxtpiIsCompositeType(TqxFieldType aType) {
    // The callers differ in what they do with such a column: AddIndex by column names leaves it
    // out of the key without a word, while BuildIndexOnAllFields leaves it out or throws, as its
    // caller chose.
    return qxSqlIsBlobType(aType) || aType == qxtByteArray;
}

bool qxtpiNameInList(const std::vector<std::u16string>& aList, std::u16string_view aName) {
    return std::any_of(aList.begin(), aList.end(),
                       [&](const std::u16string& each) { return qxSqlCompareNamesIC(each, aName) == 0; });
}

// The null rule of IndexesOnField for one key field.
bool qxtpiNullsAccepted(const TqxKeyFieldDescriptor& aKeyField, bool aMustHaveNulls) {
    // A key field passes unless it filters out the very rows wanted: the NULLs when they must be
    // there, the other values when they need not be. One that filters neither passes both ways.
    return aMustHaveNulls ? aKeyField.NullBehaviour() != nbFilterNull
                          : aKeyField.NullBehaviour() != nbFilterNonNull;
}

// A text key field that heeds case and has a locale: its keys cannot bound
// a range interval.
bool qxtpiCaseSensitiveLocaleText(TqxKeyFieldDescriptor& aKeyField) {
    // The cast gives null for a key field that is not a text, so numbers and dates are not held
    // back by this test.
    auto* text = dynamic_cast<TqxTextKeyFieldDescriptor*>(&aKeyField);
    return text && !text->IgnoreCase() && text->UsedLocaleDescriptor() != nullptr;
}

// Gives 0 for a key field without a locale, the same number SameValue takes to mean a comparison
// without one.
uint32_t qxtpiUsedLocale(TqxKeyFieldDescriptor& aKeyField) {
    const TqxLocaleDescriptor* locale = aKeyField.UsedLocaleDescriptor();
    return locale ? locale->Locale() : 0;
}

// What GetIndexProperties tells of one index.
struct qxtpiProperties {
    TqxIndexDups dups = idAll;
    bool filtered = false;
    int32_t count = 0;
    TqxSqlIndexSegmentInfoArray segments;
    std::u16string constraint;
};

// The properties of index number aIndex (own or external).
qxtpiProperties qxtpiPropertiesOf(TqxSqlServerTableProxy& aTable, int32_t aIndex) {
    // Goes from number to name and then to the properties, so own and external indices are read
    // alike. The number must be below GetIndexCount: the placeholder name for any other is no
    // index, and the look-up throws.
    qxtpiProperties p;
    aTable.GetIndexProperties(aTable.IndexName(aIndex), p.dups, p.filtered, p.count, p.segments,
                              p.constraint);
    return p;
}

} // namespace

// Estimates the space an index with this key needs, to be held against the block size. A key of 40
// bytes with duplicates and no reference key gives the larger of 4*40+32+60 = 252 and 3*(40+8)+40
// = 184, so 252.
int64_t qxSqlIndexSizeEstimate(int32_t aKeyLength, bool aDups, bool aRefKey) {
    int64_t length = aKeyLength;
    // Keys over 32 bytes are rounded up to a multiple of four: 33 counts as 36, while 32 stays 32.
    if (length > 32)
        length = (length + 3) / 4 * 4;
    const int64_t d = aDups ? 1 : 0;
    const int64_t r = aRefKey ? 0 : 1;
    // For a key that is not a reference key the second term wins just for lengths under 4 without
    // duplicates: a 1-byte key gives 64 and 67, so 67. The sums are made in 64 bits, so a long key
    // cannot overflow them.
    return std::max(4 * length + 32 * d + 60, 3 * (length + 8 * r) + 40);
}

// ---- Questions ---------------------------------------------------------------

int32_t TqxSqlServerTableProxy::OwnIndexCount() const {
    // A table without a cursor (an uncached meta table) has no index.
    if (!stpCursor)
        return 0;
    // A table whose dictionary has no indices descriptor counts as having no index; that is not an
    // error.
    const TqxMainIndicesDescriptor* indices = stpCursor->TableDescriptor()->IndicesDescriptor();
    return indices ? indices->IndexCount() : 0;
}

// Null for any number out of range, -1 included, so the answer of GetIndexIndex can be passed
// straight in and one null test covers an unknown name. The descriptor belongs to the table's
// dictionary and must not be deleted.
TqxIndexDescriptor* TqxSqlServerTableProxy::OwnIndex(int32_t aIndex) const {
    if (!stpCursor)
        return nullptr;
    const TqxMainIndicesDescriptor* indices = stpCursor->TableDescriptor()->IndicesDescriptor();
    if (!indices || aIndex < 0 || aIndex >= indices->IndexCount())
        return nullptr;
    return indices->Index(aIndex);
}

// Names are compared without regard to case. The table returned stays the property of
// ExternalIndices, and is gone after RemoveExternalIndices.
TqxSqlServerTableProxy* TqxSqlServerTableProxy::FindExternalIndex(std::u16string_view aName) const {
    for (const auto& entry : ExternalIndices)
        if (qxSqlCompareNamesIC(entry.first, aName) == 0)
            return entry.second;
    return nullptr;
}

int32_t TqxSqlServerTableProxy::GetIndexCount() {
    // Own indices take the numbers from 0 up and the external ones follow in the order they were
    // added. IndexName counts the same way, and loops over both kinds depend on it.
    return OwnIndexCount() + int32_t(ExternalIndices.size());
}

// Knows the table's own indices alone: the name of an external index gives -1 here. Where both
// kinds matter, ask IndexExists or FindExternalIndex. A table without a cursor throws, where
// OwnIndexCount answers 0.
int32_t TqxSqlServerTableProxy::GetIndexIndex(std::u16string_view aIndexName) {
    if (!stpCursor || !stpCursor->TableDescriptor())
        throw EqxInternalSQLException("Assertion failure");
    const TqxMainIndicesDescriptor* indices = stpCursor->TableDescriptor()->IndicesDescriptor();
    return indices ? indices->GetIndexFromName(aIndexName) : -1;
}

int32_t TqxSqlServerTableProxy::GetCurrentIndexIndex() {
    // Set before the call because the cursor fills it in through the reference. A refusal is
    // thrown here, while CurrentIndexIsFulltext asks the same question and takes a refusal for a
    // plain no.
    int32_t number = -1;
    if (const uint32_t code = stpCursor->sbcGetIndexID(number))
        throw EqxSqlTableProxyException(code);
    return number;
}

std::u16string TqxSqlServerTableProxy::IndexName(int32_t aIndex) {
    // With two own indices and one external, numbers 0 and 1 are own, 2 is the first external
    // entry (2 - 2 = 0) and 3 gets the placeholder name.
    const int32_t own = OwnIndexCount();
    if (const TqxIndexDescriptor* index = OwnIndex(aIndex))
        return index->Name();
    if (aIndex >= own && aIndex - own < int32_t(ExternalIndices.size()))
        return ExternalIndices[size_t(aIndex - own)].first;
    return std::u16string(qxtpiUnknownIndex);
}

void TqxSqlServerTableProxy::GetIndexProperties(std::u16string_view aIndexName, TqxIndexDups& aDups,
                                                bool& aFiltered, int32_t& aIndexFieldCount,
                                                TqxSqlIndexSegmentInfoArray& aSegmentInfo,
                                                std::u16string& aConstraintName) {
    // External names are looked up first, since GetIndexIndex would not find them. The index table
    // carries an own index of the same name, so the call on it takes the other branch and the
    // recursion ends after one step.
    if (TqxSqlServerTableProxy* external = FindExternalIndex(aIndexName)) {
        external->GetIndexProperties(aIndexName, aDups, aFiltered, aIndexFieldCount, aSegmentInfo,
                                     aConstraintName);
        // The index table's fields are copies of this table's fields of the
        // same names.
        for (TqxSqlIndexSegmentInfo& segment : aSegmentInfo) {
            // Field numbers differ between the two tables: a column that is field 5 here may be
            // field 0 there. A column this table does not have becomes -1, so callers test FieldNo
            // before they pass it to FieldC.
            TqxSqlServerFieldProxy* own = FieldByNameEx(external->FieldC(segment.FieldNo)->Name());
            segment.FieldNo = own ? own->Index() : -1;
        }
        return;
    }
    TqxIndexDescriptor* index = OwnIndex(GetIndexIndex(aIndexName));
    if (!index)
        throw EqxSqlTableProxyException(qxeIndexDoesNotExist);
    aConstraintName = index->ConstraintName();
    aDups = index->Dups();
    aFiltered = index->KeyDescriptor()->Filter() != nullptr;
    aIndexFieldCount = 0;
    aSegmentInfo.clear();
    // An index that is not keyed on fields, such as one on the record reference, comes back with
    // its name and duplicate rule filled in but a count of 0 and no segments. HasUniqueKeyOn has
    // to look for that.
    auto* key = dynamic_cast<TqxCompKeyDescriptor*>(index->KeyDescriptor());
    if (!key)
        return;
    aIndexFieldCount = key->KeyFieldCount();
    for (int32_t i = 0; i < key->KeyFieldCount(); ++i) {
        TqxKeyFieldDescriptor& keyField = *key->ckdGetKeyField(i);
        TqxSqlIndexSegmentInfo segment;
        segment.FieldNo = keyField.FieldNumber();
        segment.Ascending = keyField.Ascending();
        segment.NullBehaviour = keyField.NullBehaviour();
        segment.siLocale = keyField.UsedLocaleDescriptor();
        if (auto* text = dynamic_cast<TqxTextKeyFieldDescriptor*>(&keyField)) {
            segment.IsTextKey = true;
            segment.IgnoreCase = text->IgnoreCase();
        }
        aSegmentInfo.push_back(segment);
    }
}

int32_t TqxSqlServerTableProxy::IndexesOnField(TqxSqlServerFieldProxy* aField,
                                               bool aMustBeCaseInsensitive, bool aMustHaveNulls,
                                               bool aMustSupportRangeIntervals,
                                               TqxSqlStringArray& aIndexRefs) {
    // External indices are listed first, then the table's own in their order. The result is the
    // number of names now in the array, whatever it held before.
    aIndexRefs.clear();
    const std::u16string fieldName = aField->Name();
    for (const auto& entry : ExternalIndices) {
        // Matched by name because the index table numbers its fields for itself. An external index
        // that lacks the column is passed over.
        TqxSqlServerFieldProxy* copy = entry.second->FieldByNameEx(fieldName);
        if (!copy)
            continue;
        // Collected apart and appended afterwards: the inner call clears the array it is given,
        // which would lose the names found so far.
        TqxSqlStringArray found;
        entry.second->IndexesOnField(copy, aMustBeCaseInsensitive, aMustHaveNulls,
                                     aMustSupportRangeIntervals, found);
        aIndexRefs.insert(aIndexRefs.end(), found.begin(), found.end());
    }
    const int32_t own = OwnIndexCount();
    for (int32_t i = 0; i < own; ++i) {
        TqxIndexDescriptor& index = *OwnIndex(i);
        auto* key = dynamic_cast<TqxCompKeyDescriptor*>(index.KeyDescriptor());
        // A filtered index does not hold all the records, so it cannot answer for the whole table.
        // The count is tested as well, because the next step reads key field 0.
        if (!key || key->Filter() || key->KeyFieldCount() == 0)
            continue;
        TqxKeyFieldDescriptor& first = *key->ckdGetKeyField(0);
        if (first.FieldNumber() != aField->Index())
            continue;
        // Without NULLs asked for, an index that leaves NULL keys out ends
        // the search: the indices after it are not looked at.
        if (!aMustHaveNulls)
            for (int32_t k = 0; k < key->KeyFieldCount(); ++k)
                if (key->ckdGetKeyField(k)->NullBehaviour() == nbFilterNull)
                    return int32_t(aIndexRefs.size());
        // Ignoring case is not enough: the field must have a locale and the key must use the same
        // one, or the index would hold the texts in an order the comparison does not follow.
        if (aMustBeCaseInsensitive) {
            auto* text = dynamic_cast<TqxTextKeyFieldDescriptor*>(&first);
            if (!text || !text->IgnoreCase() || !aField->GetLocaleDesc() ||
                qxtpiUsedLocale(first) != aField->GetLocale())
                continue;
        }
        if (!qxtpiNullsAccepted(first, aMustHaveNulls))
            continue;
        if (aMustSupportRangeIntervals && qxtpiCaseSensitiveLocaleText(first))
            continue;
        aIndexRefs.push_back(index.Name());
    }
    return int32_t(aIndexRefs.size());
}

// Returns the first of the table's own indices whose key starts with the listed fields in the
// listed order, or an empty name. For the list (A, B) a key on (A, B, C) fits, one on (B, A) or on
// (A) alone does not. External indices are not looked at.
std::u16string TqxSqlServerTableProxy::IndexOnFields(
    const std::vector<TqxSqlServerFieldProxy*>& aFieldList, bool aMustBeCaseInsensitive,
    bool aMustHaveNulls, bool aMustSupportRangeIntervals, TqxSqlStringArray& aIndexRefs,
    bool aMustBeCaseSensitive) {
    aIndexRefs.clear();
    const int32_t own = OwnIndexCount();
    for (int32_t i = 0; i < own; ++i) {
        TqxIndexDescriptor& index = *OwnIndex(i);
        auto* key = dynamic_cast<TqxCompKeyDescriptor*>(index.KeyDescriptor());
        if (!key || key->Filter() || key->KeyFieldCount() < int32_t(aFieldList.size()))
            continue;
        // The range question is put to the first key field alone; the later ones are not checked
        // for it.
        if (aMustSupportRangeIntervals && key->KeyFieldCount() > 0 &&
            qxtpiCaseSensitiveLocaleText(*key->ckdGetKeyField(0)))
            continue;
        bool fits = true;
        for (size_t k = 0; k < aFieldList.size() && fits; ++k) {
            TqxKeyFieldDescriptor& keyField = *key->ckdGetKeyField(int32_t(k));
            auto* text = dynamic_cast<TqxTextKeyFieldDescriptor*>(&keyField);
            // Each listed field is tested at its own place in the key. A caller that needs case
            // ignored gets text keys that ignore it, and one that needs case heeded is refused
            // those; a key field that is no text fails the first demand but passes the second.
            fits = keyField.FieldNumber() == aFieldList[k]->Index() &&
                   (!aMustBeCaseInsensitive || (text && text->IgnoreCase())) &&
                   qxtpiNullsAccepted(keyField, aMustHaveNulls) &&
                   !(aMustBeCaseSensitive && text && text->IgnoreCase());
        }
        if (fits)
            return index.Name();
    }
    return {};
}

// True when some unique index has all its columns within the list: an index unique on A also makes
// (A, B) unique. The order of the columns does not matter, unlike in HasKeyOn. With aAcceptNulls
// an index that lets NULLs repeat is good enough.
bool TqxSqlServerTableProxy::HasUniqueKeyOn(const std::vector<std::u16string>& aFieldList,
                                            bool aAcceptNulls) {
    const int32_t count = GetIndexCount();
    for (int32_t i = 0; i < count; ++i) {
        // Indices without segments are turned away explicitly, because all_of over an empty list
        // is true and such an index would pass for a key on any columns.
        const qxtpiProperties p = qxtpiPropertiesOf(*this, i);
        if (p.filtered || !(p.dups == idNone || (aAcceptNulls && p.dups == idNull)) ||
            p.segments.empty())
            continue;
        if (std::all_of(p.segments.begin(), p.segments.end(), [&](const TqxSqlIndexSegmentInfo& s) {
                return s.FieldNo >= 0 && qxtpiNameInList(aFieldList, FieldC(s.FieldNo)->Name());
            }))
            return true;
    }
    return false;
}

bool TqxSqlServerTableProxy::HasKeyOn(const std::vector<std::u16string>& aFieldList,
                                      int32_t aStopAt) {
    // The names compared: the list up to aStopAt. An index of that many key
    // fields or more, leading with them, is a key on the list (a key on the
    // first two of three columns answers for the three).
    const size_t compared =
        aStopAt < 0 ? aFieldList.size() : std::min(aFieldList.size(), size_t(aStopAt));
    // Without this an empty list, or a stop at 0, would be matched by the first unfiltered index,
    // since there would be no name left to differ.
    if (compared == 0)
        return false;
    const int32_t count = GetIndexCount();
    for (int32_t i = 0; i < count; ++i) {
        const qxtpiProperties p = qxtpiPropertiesOf(*this, i);
        if (p.filtered || p.segments.size() < compared)
            continue;
        bool leading = true;
        // Position counts: the k-th key field must be the k-th name. A segment of -1, an external
        // column unknown here, ends the comparison.
        for (size_t k = 0; k < compared && leading; ++k)
            leading = p.segments[k].FieldNo >= 0 &&
                      qxSqlCompareNamesIC(FieldC(p.segments[k].FieldNo)->Name(), aFieldList[k]) == 0;
        if (leading)
            return true;
    }
    return false;
}

// Looks at the leading key field of the table's own indices; a column further back in a key is not
// reported. The first hit is described in aRefKey, which stays as it was when the answer is no. An
// unknown column throws, so a misspelt name does not pass for an unused one.
bool TqxSqlServerTableProxy::AnyKeyRefersTo(std::u16string_view aColumnName,
                                            std::u16string& aRefKey) {
    TqxSqlServerFieldProxy* field = FieldByNameEx(aColumnName);
    if (!field)
        throw EqxInternalSQLException(u"Unknown column:" + std::u16string(aColumnName));
    const int32_t own = OwnIndexCount();
    for (int32_t i = 0; i < own; ++i) {
        TqxIndexDescriptor& index = *OwnIndex(i);
        auto* key = dynamic_cast<TqxCompKeyDescriptor*>(index.KeyDescriptor());
        if (key && key->KeyFieldCount() > 0 && key->ckdGetKeyField(0)->FieldNumber() == field->Index()) {
            aRefKey = u"Index: " + index.Name() + u" - Constraint: " + index.ConstraintName();
            return true;
        }
    }
    return false;
}

bool TqxSqlServerTableProxy::IndexExists(std::u16string_view aIndexName) {
    // The index the cursor stands on, of this very name, exists: a point
    // SELECT asks at every run for the index it ranged the run before, and
    // is answered without a search of every index name.
    if (stpCursor && !aIndexName.empty()) {
        // The shortcut can say yes but not no. The comparison is by code unit, so a name in other
        // letter case, a refused question to the cursor or a number out of range falls through to
        // the full search below.
        int32_t number = -1;
        const TqxBaseTableDescriptor* table = stpCursor->TableDescriptor();
        const TqxMainIndicesDescriptor* indices = table ? table->IndicesDescriptor() : nullptr;
        if (indices && stpCursor->sbcGetIndexID(number) == 0 && number >= 0 &&
            number < indices->IndexCount()) {
            const std::u16string& name = indices->Index(number)->Name();
            if (name.size() == aIndexName.size() &&
                std::memcmp(name.data(), aIndexName.data(), name.size() * sizeof(char16_t)) == 0)
                return true;
        }
    }
    // The external names come first, so one of them is found without GetIndexIndex, which throws
    // on a table that has no cursor.
    return FindExternalIndex(aIndexName) != nullptr || GetIndexIndex(aIndexName) >= 0;
}

std::u16string TqxSqlServerTableProxy::UniqueKeyName(std::u16string_view aPrefix) {
    // Tries the prefix with 0, 1, 2 and so on: with K0 and K1 taken the answer is K2. Nothing is
    // reserved, so the index has to be added before the next name is asked for, or both get the
    // same one.
    for (int32_t n = 0;; ++n) {
        std::u16string name = std::u16string(aPrefix) + qxIntToStr(n);
        if (!IndexExists(name))
            return name;
    }
}

std::u16string TqxSqlServerTableProxy::IndexNameByProperty(std::u16string_view aPropertyString,
                                                           bool aAcceptFailure) {
    const int32_t own = OwnIndexCount();
    // The property is the constraint's name, and the answer is the name of the index that carries
    // it. The first own index that matches wins, in whatever letter case the constraint was
    // written.
    for (int32_t i = 0; i < own; ++i)
        if (qxSqlCompareNamesIC(OwnIndex(i)->ConstraintName(), aPropertyString) == 0)
            return OwnIndex(i)->Name();
    if (aAcceptFailure)
        return {};
    throw EqxSqlProxyException("No such constraint found:\"%s\"", std::u16string(aPropertyString));
}

bool TqxSqlServerTableProxy::IsSqlKey(int32_t aIndex) {
    // The prefix is matched with case. A number out of range is no SQL key, because the
    // placeholder name does not start this way.
    return IndexName(aIndex).starts_with(u"$SQL$");
}

bool TqxSqlServerTableProxy::CurrentIndexIsFulltext() {
    int32_t number = -1;
    // A cursor that cannot tell its index is taken to stand on none, so the answer is no and not
    // an exception. OwnIndex also turns a number of -1 into a no.
    if (stpCursor->sbcGetIndexID(number) != 0)
        return false;
    const TqxIndexDescriptor* index = OwnIndex(number);
    return index && dynamic_cast<TqxMainIndexTokenKeyDescriptor*>(index->KeyDescriptor());
}

std::u16string TqxSqlServerTableProxy::DefaultIndex() {
    // Needs a cursor. An empty name means that no default is set or that its number is out of
    // range.
    const TqxMainIndicesDescriptor* indices = stpCursor->TableDescriptor()->IndicesDescriptor();
    const TqxIndexDescriptor* index = indices ? OwnIndex(indices->DefaultIndex()) : nullptr;
    return index ? index->Name() : std::u16string();
}

bool TqxSqlServerTableProxy::HasDefaultIndex() {
    const std::u16string name = DefaultIndex();
    // The sequential index does not count as a default somebody chose. Both AddIndex methods take
    // a yes here as the sign that the table already has a primary key, so counting it would make
    // them refuse a first one.
    return !name.empty() && name != u"Sequential Access Index";
}

int64_t TqxSqlServerTableProxy::IndexSizeEstimate(TqxIndexDescriptor& aIndexDescriptor) {
    // A standalone descriptor measures its key inside a copy of the table's
    // dictionary, where its key fields find their fields and locales.
    TqxIndexDescriptor* index = &aIndexDescriptor;
    // Owns the dictionary that index may point into, so it has to live until the size is worked
    // out on the last line.
    std::unique_ptr<TqxDataDictionary> scratch;
    if (aIndexDescriptor.GetOwner() == nullptr) {
        scratch = std::make_unique<TqxDataDictionary>();
        scratch->Assign(*stpCursor->_Dictionary());
        if (scratch->ReadOnly())
            scratch->MakeWritable();
        // The table's own indices are dropped from the copy before the measured one is added, so
        // neither their names nor their number can get in its way. The real dictionary is not
        // changed.
        scratch->RemoveIndicesDescriptor();
        index = scratch->EnsureIndicesDescriptor()->AddIndex(aIndexDescriptor);
    }
    TqxBaseKeyDescriptor& key = *index->KeyDescriptor();
    const bool refKey = dynamic_cast<TqxRefKeyDescriptor*>(&key) != nullptr;
    // Duplicates cost space only where they can occur: not in a unique index, not in a reference
    // key, and under idNull just when the key can hold NULLs at all.
    const bool dups = index->Dups() != idNone && !refKey &&
                      (index->Dups() != idNull || key.CanContainNulls());
    return qxSqlIndexSizeEstimate(key.KeyLength(), dups, refKey);
}

bool TqxSqlServerTableProxy::IndexFitsBlockSize(TqxIndexDescriptor& aIndexDescriptor) {
    const TqxFilesDescriptor* files = stpCursor->_Dictionary()->FilesDescriptor();
    // Without a file there is no block size to measure against, and the answer is that it does not
    // fit. An estimate equal to the usable size does not fit either.
    if (!files || files->FileCount() == 0)
        return false;
    return IndexSizeEstimate(aIndexDescriptor) < int64_t(files->File(0)->GetUsableBlockSize());
}

// ---- Changes -----------------------------------------------------------------

void TqxSqlServerTableProxy::SetIndex(std::u16string_view aIndexName) {
    // An external index leaves the server cursor on the index it had; just the two members change,
    // and ExternalIndexTable is what shows that an external one is current.
    if (TqxSqlServerTableProxy* external = FindExternalIndex(aIndexName)) {
        ExternalIndexTable = external;
        CurIndex = aIndexName;
        return;
    }
    // The same units, compared as bytes (a point SELECT sets its index at
    // every run).
    if (CurIndex.size() == aIndexName.size() &&
        (aIndexName.empty() ||
         std::memcmp(CurIndex.data(), aIndexName.data(), aIndexName.size() * sizeof(char16_t)) == 0))
        return;
    // The members are set after the switch has worked. When it is refused they still describe the
    // index the cursor is really on, so the next call compares against the truth. Coming back from
    // an external index, this path also clears ExternalIndexTable.
    if (const uint32_t code = stpCursor->sbcSwitchToIndex(aIndexName, -1, false))
        throw EqxSqlDatabaseProxyException(code, u"Unable to set active index to \"" +
                                                     std::u16string(aIndexName) + u"\" on table \"" +
                                                     FName + u"\". Reason: <[!þOrgþ!>");
    CurIndex = aIndexName;
    ExternalIndexTable = nullptr;
}

// Returns the first error code, 0 for success. aAdded tells the caller whether the server took the
// index, which can be true along with an error: then a half-built index is there and the caller
// must decide whether to drop it.
uint32_t TqxSqlServerTableProxy::AddAndRebuild(const TqxIndexDescriptor& aIndexDescriptor,
                                               bool aDefault, bool& aAdded) {
    aAdded = false;
    if (const uint32_t code = stpCursor->stcAddIndex(aIndexDescriptor, aDefault))
        return code;
    aAdded = true;
    // The server cursor's add has built the new index from every record,
    // in its own level under the exclusive content lock. On a temporary
    // table a rebuild right after would delete those keys and build the same
    // ones again: the sorts and groupings of a statement paid twice for it.
    if (FIsTemp)
        return 0;
    const int32_t number = GetIndexIndex(aIndexDescriptor.Name());
    if (number < 0)
        return 0;
    // The rebuild-index task, run at once on this thread.
    TqxSqlAbstractTaskInfo* task = nullptr;
    uint32_t code = stpCursor->stcCreateRebuildIndexTask(number, task);
    if (code != 0 || !task)
        return code;
    // The guard frees the task on each way out, the exception from Execute included.
    struct FreeTask {
        TqxSqlAbstractTaskInfo* task;
        ~FreeTask() { task->Free(); }
    } freeTask{task};
    task->Execute();
    bool completed = false;
    TqxTaskStatus status;
    // The code of the question goes before the task's own error: when GetStatus fails, status may
    // not have been filled in and must not be read.
    code = task->GetStatus(completed, status);
    return code != 0 ? code : status.tsErrorCode;
}

void TqxSqlServerTableProxy::AddIndex(std::u16string_view aName, TqxIndexDups aDups, bool aDefault,
                                      const std::vector<TqxIndexFieldDef>& aColumnList,
                                      std::u16string_view aIndexProperty) {
    // The checks run before anything is built, so a refusal leaves the table as it was: read-only,
    // a constraint name in use, or a second primary key.
    if (FIsReadOnly)
        throw EqxSqlTableProxyException(qxeTableReadOnly);
    if (!aIndexProperty.empty() &&
        stpCursor->TableDescriptor()->GetConstraintByName(aIndexProperty) != nullptr)
        throw EqxInternalSQLException("Constraint name already in use: \"%s\"",
                                      std::u16string(aIndexProperty));
    if (aDefault && HasDefaultIndex())
        throw EqxInternalSQLException("Table %s already has a primary key", FName);
    // The descriptor belongs to no dictionary yet. IndexSizeEstimate recognises that by the
    // missing owner and measures it in a copy of the table's dictionary.
    std::unique_ptr<TqxIndexDescriptor> index = TqxIndexDescriptor::CreateStandalone(
        GetIndexCount(), aName, 0, &TqxCompKeyDescriptor::StaticClass());
    index->SetDups(aDups);
    auto& key = static_cast<TqxCompKeyDescriptor&>(*index->KeyDescriptor());
    for (const TqxIndexFieldDef& column : aColumnList) {
        // The kind picks the class of the key field: none named for a plain one, the text class,
        // or the extended text class when the column needs a locale or comparison flags of its
        // own. The cast further down is valid because plain fields have left the loop by then.
        const TqxSqlKeyFieldDescriptorType kind = column.DescriptorTypeNeeded();
        TqxKeyFieldDescriptor* keyField =
            key.Add(column.ifdFieldIndex, kind == kfdtPlain        ? nullptr
                                          : kind == kfdtSimpleText ? &TqxTextKeyFieldDescriptor::StaticClass()
                                                                   : &TqxExtTextKeyFieldDescriptor::StaticClass());
        keyField->SetAscending(!column.ifdDescending);
        keyField->SetNullBehaviour(column.ifdNullBehaviour);
        if (kind == kfdtPlain)
            continue;
        static_cast<TqxTextKeyFieldDescriptor*>(keyField)->SetIgnoreCase(column.ifdIgnoreCase);
        if (kind == kfdtExtendedText) {
            uint32_t locale = column.ifdLocale;
            if (locale == 0 || locale == 2048) {
                // No locale named: the column's own.
                TqxFieldDescriptor* field = FFieldsDescriptor->Field(column.ifdFieldIndex);
                const TqxLocaleDescriptor* used = field ? field->UsedLocaleDescriptor() : nullptr;
                // If the column has no locale either, the number stays as it was given.
                locale = used ? used->Locale() : locale;
            }
            TqxLocaleDescriptor* own = keyField->AddLocaleDescriptor();
            own->SetLocale(locale);
            own->SetFlags((column.ifdIgnoreNonSpace ? qxLocaleIgnoreNonSpace : 0) |
                          (column.ifdIgnoreSymbols ? qxLocaleIgnoreSymbols : 0) |
                          (column.ifdUseStringSort ? qxLocaleStringSort : 0) |
                          (column.ifdIgnoreKanaType ? qxLocaleIgnoreKanaType : 0) |
                          (column.ifdIgnoreWidth ? qxLocaleIgnoreWidth : 0));
        }
    }
    if (!aIndexProperty.empty())
        index->SetConstraintName(aIndexProperty);
    // Tested once the key is complete, as its width depends on all the columns, and before the
    // server is asked, so there is nothing to take back. This method throws for a key that is too
    // wide; the one that takes column names returns quietly.
    if (!IndexFitsBlockSize(*index))
        throw EqxSqlProxyException("Failed to add index \"%s\" to table \"%s\". The key definition "
                                   "is too wide to fit in the current table page size",
                                   std::u16string(aName), FName);
    bool added = false;
    const uint32_t code = AddAndRebuild(*index, aDefault, added);
    if (code == 0)
        return;
    // Dropped only if the server had taken it. When the add itself was refused there is nothing of
    // this call to remove, and a drop by name could hit an older index that was there before.
    if (added) {
        // The build may have ended at the deadline or a cancel: the index it
        // left is dropped all the same, or the refused statement leaves it.
        const TqxTimeoutPause pause;
        DeleteIndex(aName);
    }
    // The code of the failed build is raised after the clean-up, so the caller learns why the
    // index failed and not merely that it is gone.
    throw EqxSqlTableProxyException(code);
}

void TqxSqlServerTableProxy::AddIndex(std::u16string_view aName,
                                      const std::vector<std::u16string>& aColumnList,
                                      TqxIndexDups aDups, bool aDefault, bool aCaseInsensitive) {
    if (aDefault && HasDefaultIndex())
        throw EqxInternalSQLException("Table %s already has a primary key", FName);
    // An index of the same name is replaced, not refused, unlike in the method above. It is
    // removed before the new descriptor is made, so GetIndexCount no longer includes it.
    if (GetIndexIndex(aName) >= 0)
        stpCursor->stcDropIndex(aName, -1);
    std::unique_ptr<TqxIndexDescriptor> index = TqxIndexDescriptor::CreateStandalone(
        GetIndexCount(), aName, 0, &TqxCompKeyDescriptor::StaticClass());
    index->SetDups(aDups);
    auto& key = static_cast<TqxCompKeyDescriptor&>(*index->KeyDescriptor());
    for (const std::u16string& column : aColumnList) {
        TqxSqlServerFieldProxy* field = FieldByNameEx(column);
        if (!field)
            throw EqxInternalSQLException(u"Error in AddIndex list. Unknown column:" + column);
        const TqxFieldType type = field->RealType();
        // Texts get a text key field, which can ignore case; large objects and byte arrays are
        // left out of the key; the rest get a plain key field.
        if (qxtpiIsTextKeyType(type))
            static_cast<TqxTextKeyFieldDescriptor*>(
                key.Add(field->Index(), &TqxTextKeyFieldDescriptor::StaticClass()))
                ->SetIgnoreCase(aCaseInsensitive);
        else if (!qxtpiIsCompositeType(type))
            key.Add(field->Index());
    }
    // A key that is too wide is passed over without an error. The caller finds out through
    // IndexExists, as AddExternalIndex does.
    if (!IndexFitsBlockSize(*index))
        return;
    bool added = false;
    const uint32_t code = AddAndRebuild(*index, false, added);
    // An index the server refuses is left out (the caller asks IndexExists),
    // but not one whose build ran past the statement's deadline or was
    // cancelled: the statement ends there, not later at an index it lacks.
    if (code != 0 && (added || code == qxeTimedOut))
        throw EqxSqlTableProxyException(code);
}

// Makes the given index the table's current one, reusing, replacing or adding as needed. False
// means one thing, a key too wide for the page, and then nothing has been changed; Sort goes on to
// its other method. Refusals by the server are thrown.
bool TqxSqlServerTableProxy::AddAndSetIndex(TqxIndexDescriptor& aIndexDescriptor) {
    if (!IndexFitsBlockSize(aIndexDescriptor))
        return false;
    const std::u16string name = aIndexDescriptor.Name();
    if (const TqxIndexDescriptor* existing = OwnIndex(GetIndexIndex(name))) {
        // The same name over another key (a sort asked for with other
        // letter-case rules) is made again rather than reused.
        if (existing->Dups() == aIndexDescriptor.Dups() &&
            existing->KeyDescriptor()->IsEqual(*aIndexDescriptor.KeyDescriptor())) {
            SetIndex(name);
            return true;
        }
        // Without this the SetIndex at the end would see the old name in CurIndex, take the index
        // for the current one and return without switching the cursor to the new one.
        if (CurIndex == name)
            CurIndex = qxtpiUnknownIndex;
        DeleteIndex(name);
    }
    bool added = false;
    if (const uint32_t code = AddAndRebuild(aIndexDescriptor, true, added))
        throw EqxSqlTableProxyException(code);
    // The server's switch to the new default does not reach CurIndex.
    if (CurIndex == name)
        CurIndex = qxtpiUnknownIndex;
    SetIndex(name);
    return true;
}

bool TqxSqlServerTableProxy::AddExternalIndex(std::u16string_view aName,
                                              const std::vector<std::u16string>& aColumnList) {
    if (IndexExists(aName))
        throw EqxInternalSQLException("An index named %s already exists on this table",
                                      std::u16string(aName));
    // False means that an external index would not pay or is not supported, which is no error:
    // four or more columns, a key that already leads with the first two, or a first column that is
    // unique by itself. For (A, B, C) an index on (A, B) is enough to refuse.
    if (aColumnList.size() >= 4 || HasKeyOn(aColumnList, 2) ||
        (!aColumnList.empty() && HasUniqueKeyOn({aColumnList[0]}, true)))
        return false;
    TqxSqlFieldDefList definitions;
    // Kept in step with the definitions: sources[i] fills field i of the new table. For columns A
    // and B the copies are fields 0 and 1, and the record number follows as field 2.
    std::vector<TqxSqlServerFieldProxy*> sources;
    for (const std::u16string& column : aColumnList) {
        TqxSqlServerFieldProxy* field = FieldByNameEx(column);
        if (!field)
            throw EqxInternalSQLException(u"Error in AddIndex list. Unknown column:" + column);
        sources.push_back(field);
        definitions.AddField(field->Name(), u"", field->RealType(), field->GetSize(),
                             field->GetDecimals(), 1, 1, false, dtNull, TqxVariant(), false,
                             field->GetLocaleDesc(), nullptr);
    }
    definitions.AddField(qxtpiRecordIdField, u"", qxtInt64, 8, 0, 1, 1, false, dtNull, TqxVariant(),
                         false, nullptr, nullptr);
    // From here until it is listed in ExternalIndices the table belongs to this method, so each
    // way out before that must delete it.
    TqxSqlServerTableProxy* table = FDataBase->CreateTemporaryTableWithoutIndex(this, definitions);
    try {
        TqxSqlRecordCopier copier(false, false);
        for (size_t i = 0; i < sources.size(); ++i)
            copier.Add(sources[i], table->FieldC(int32_t(i)));
        TqxSqlServerFieldProxy* recordId = table->FieldC(int32_t(sources.size()));
        // All the rows are read in one snapshot, so that changes made meanwhile do not leave the
        // index with a mixture of old and new records.
        RunInSnapshot([&] {
            table->BeginBatchPostMode();
            try {
                Iterate(
                    [&](void*) {
                        table->Insert();
                        copier.Execute();
                        // Read while the walk still stands on the source record; it is what ties
                        // this index row to that record.
                        recordId->SetValue(TqxVariant(GetCurrentRecordID()), false, false);
                        table->Post(false);
                        return true;
                    },
                    nullptr, false, false);
            } catch (...) {
                table->EndBatchPostMode(true);
                throw;
            }
            table->EndBatchPostMode(false);
        });
        // Added after the rows are in, so the index is built in one go and not updated at each
        // post. Duplicates are allowed, since the source column need not be unique.
        table->AddIndex(aName, aColumnList, idAll, false, false);
        // The index table's own index left out: no external index either.
        if (!table->IndexExists(aName)) {
            table->FOwner = nullptr;
            delete table;
            return false;
        }
        // The index table is put on its index once and for all, so that walking it gives the
        // source's record numbers in key order.
        table->SetIndex(aName);
    } catch (...) {
        table->FOwner = nullptr;
        delete table;
        throw;
    }
    // Now the list owns the table, and RemoveExternalIndices is what deletes it.
    ExternalIndices.emplace_back(std::u16string(aName), table);
    return true;
}

void TqxSqlServerTableProxy::RemoveExternalIndices() {
    // The list is emptied and the current pointer cleared before the first table is deleted, so
    // nothing that runs during the deletes can find an entry whose table is already gone.
    auto tables = std::move(ExternalIndices);
    ExternalIndices.clear();
    ExternalIndexTable = nullptr;
    for (auto& entry : tables) {
        // Taken from its owner first, as on the failure paths of AddExternalIndex, so the delete
        // here is the only one that deals with the table.
        entry.second->FOwner = nullptr;
        delete entry.second;
    }
}

void TqxSqlServerTableProxy::CheckThatUniqueKeyDoesNotExist(
    const std::vector<TqxIndexFieldDef>& aColumnList) {
    const int32_t count = GetIndexCount();
    for (int32_t i = 0; i < count; ++i) {
        const qxtpiProperties p = qxtpiPropertiesOf(*this, i);
        // Just the unfiltered indices that carry a constraint name and let NULLs repeat count as
        // unique constraints here. A plain unique index on the same columns is no obstacle.
        if (p.dups != idNull || p.filtered || p.constraint.empty() ||
            p.segments.size() != aColumnList.size())
            continue;
        bool same = true;
        // Columns are compared place by place, so a constraint on (A, B) does not clash with a new
        // one on (B, A).
        for (size_t k = 0; k < p.segments.size() && same; ++k)
            same = p.segments[k].FieldNo == aColumnList[k].ifdFieldIndex;
        if (same)
            throw EqxInternalSQLException(
                "Table %s already has a unique constraint with this set of columns", FName);
    }
}

void TqxSqlServerTableProxy::DeleteIndex(std::u16string_view aIndexName) {
    // Works on the table's own indices and leaves CurIndex alone. A caller that drops the current
    // index has to reset the name itself, as AddAndSetIndex does before it calls this.
    if (const uint32_t code = stpCursor->stcDropIndex(aIndexName, -1))
        throw EqxSqlTableProxyException(code);
}

// Puts the fields into the key in the order of the dictionary, so the first column sorts first and
// later ones break ties. The context, the resolver and the last flag are there to match the
// builder's signature and are not used. The rule for duplicates is left to the caller, and Sort
// sets it.
std::unique_ptr<TqxIndexDescriptor> TqxSqlServerTableProxy::BuildIndexOnAllFields(
    TqxSqlContext*, TqxBaseTableDescriptor& aDict, const TqxSqlColumnResolver&,
    bool aCaseSensitive, bool aIgnoreComposites, bool) {
    std::unique_ptr<TqxIndexDescriptor> index = TqxIndexDescriptor::CreateStandalone(
        0, u"IndexOnAllFields", 0, &TqxCompKeyDescriptor::StaticClass());
    auto& key = static_cast<TqxCompKeyDescriptor&>(*index->KeyDescriptor());
    const TqxFieldsDescriptor& fields = *aDict.FieldsDescriptor();
    for (int32_t i = 0; i < fields.FieldCount(); ++i) {
        const TqxFieldDescriptor& field = *fields.Field(i);
        const TqxFieldType type = field.Type();
        TqxKeyFieldDescriptor* keyField = nullptr;
        if (qxtpiIsTextKeyType(type)) {
            auto* text = static_cast<TqxTextKeyFieldDescriptor*>(
                key.Add(i, &TqxTextKeyFieldDescriptor::StaticClass()));
            text->SetIgnoreCase(!aCaseSensitive);
            keyField = text;
        } else if (qxtpiIsCompositeType(type)) {
            // Leaving such a column out means that rows differing in it alone count as equal to
            // the sort. Callers that cannot accept that, such as HasDuplicates, pass false and get
            // the exception.
            if (aIgnoreComposites)
                continue;
            throw EqxSqlTableProxyException("Columns of large object type are not allowed in "
                                            "contexts where ordering is required: %s.",
                                            field.Name());
        } else
            keyField = key.Add(i);
        // NULLs stay in the key, at the top, so rows with a NULL are not lost from the sorted
        // order.
        keyField->SetNullBehaviour(nbTop);
    }
    return index;
}

// Has two ways to fail: codes from sorting the records are returned, while refusals from the
// builder or from AddAndSetIndex are thrown. Callers must be ready for both, and HasDuplicates
// turns the code into an exception.
uint32_t TqxSqlServerTableProxy::Sort(TqxSqlContext* aContext,
                                      const TqxSqlIndexDescBuilder& aIndexBuilder,
                                      const TqxSqlColumnResolver& aResolveColumn,
                                      bool aCaseSensitive, bool aIgnoreComposites) {
    if (!aIndexBuilder)
        throw EqxInternalSQLException("Assertion failure");
    std::unique_ptr<TqxIndexDescriptor> index =
        aIndexBuilder(aContext, *stpCursor->TableDescriptor(), aResolveColumn, aCaseSensitive,
                      aIgnoreComposites, true);
    // Sorting adds a default index or moves the records, which must not happen to a stored table.
    if (!FIsTemp)
        throw EqxInternalSQLException("Error setting sorting index");
    // Set before the index is compared or added: equal rows have to be accepted and kept, and
    // AddAndSetIndex compares this rule when it decides whether an index of the same name can be
    // reused.
    index->SetDups(idAll);
    if (AddAndSetIndex(*index))
        return 0;
    // Too wide for an index page: the records themselves go into key order.
    try {
        return stpCursor->stcSortRecords(*index);
    } catch (...) {
        // Exceptions become a code here, so this way of sorting reports its failures through the
        // return value.
        return qxConvertException(std::current_exception());
    }
}

TqxSqlIndexDescBuilder TqxSqlServerTableProxy::AllFieldsBuilder() {
    // The builder holds a plain pointer to this proxy and must not be kept longer than the proxy
    // lives.
    return [this](TqxSqlContext* aContext, TqxBaseTableDescriptor& aDict,
                  const TqxSqlColumnResolver& aResolveColumn, bool aCaseSensitive,
                  bool aIgnoreComposites, bool aBuildStandalone) {
        return BuildIndexOnAllFields(aContext, aDict, aResolveColumn, aCaseSensitive,
                                     aIgnoreComposites, aBuildStandalone);
    };
}

bool TqxSqlServerTableProxy::SameValue(int32_t aField, const TqxVariant& aValue1,
                                       const TqxVariant& aValue2, bool aCaseSensitive) {
    TqxSqlServerFieldProxy& field = *FieldNC(aField);
    const uint32_t locale = field.GetLocale();
    // Both texts are raised to upper case before they are compared, so "Ab" equals "AB". With a
    // locale the flag below does that work inside the comparison.
    if (!aCaseSensitive && locale == 0 && aValue1.IsString() && aValue2.IsString())
        // Without a locale texts compare by code unit: case goes first.
        return qxLCMapString(aValue1.AsString(), 0, qxLCMAP_UPPERCASE) ==
               qxLCMapString(aValue2.AsString(), 0, qxLCMAP_UPPERCASE);
    const uint32_t flags = field.GetLocaleFlags() | (aCaseSensitive ? 0u : qxNORM_IGNORECASE);
    // The comparison answers 0, 1 or 2 for less, equal or greater, so 1 and not 0 means the same
    // value.
    return qxSqlCompareNative(aValue1, aValue2, locale, flags) == 1;
}

// Sorting on all fields puts equal rows next to each other, so one walk that compares neighbours
// is enough. It leaves the table sorted and, when it finds a pair, standing on the second row of
// it. Large object columns throw, as the sort may not ignore them.
bool TqxSqlServerTableProxy::HasDuplicates(TqxSqlContext* aContext, bool aCaseSensitive) {
    const uint32_t code = Sort(aContext, AllFieldsBuilder(), nullptr, aCaseSensitive, false);
    if (code != 0)
        throw EqxSqlTableProxyException(code);
    const int32_t count = FieldCount();
    // previous starts empty, which marks the first row: there is nothing before it to compare
    // with.
    std::vector<TqxVariant> previous, current(static_cast<size_t>(count));
    for (bool ok = First(); ok; ok = Next()) {
        for (int32_t i = 0; i < count; ++i)
            current[size_t(i)] = FieldNC(i)->GetValue(aContext, false, FieldNC(i)->RealType(), false);
        if (!previous.empty()) {
            bool equal = true;
            for (int32_t i = 0; i < count && equal; ++i) {
                const TqxVariant& a = previous[size_t(i)];
                const TqxVariant& b = current[size_t(i)];
                // A NULL equals nothing here, not even another NULL: (1, NULL) twice is no
                // duplicate, although CopyUnique would merge the two rows.
                equal = !a.IsNull() && !b.IsNull() && SameValue(i, a, b, aCaseSensitive);
            }
            if (equal)
                return true;
        }
        std::swap(previous, current);
        // After the first swap current is the empty vector that previous began as, so it has to be
        // sized again before the next row is stored by number.
        current.assign(size_t(count), TqxVariant());
    }
    return false;
}

// Tells whether the first key part of the index is the field's bytes unchanged. The answer is -1
// for no, or else how many bytes of null flags the key has; 0 is therefore a yes, and callers must
// test for a negative number.
int32_t TqxSqlServerTableProxy::WholeFieldKeyPart(std::u16string_view aIndexName,
                                                  TqxSqlServerFieldProxy* aField) {
    // The answer is about the server cursor's own keys and fields. With an external index, a
    // mapping cursor or a meta table in use, the rows do not come straight from there.
    if (ExternalIndexTable || FMappingCursor || FIsMetaTable || !stpCursor || !aField ||
        !aField->Descriptor())
        return -1;
    TqxBaseTableDescriptor* dictionary = stpCursor->TableDescriptor();
    TqxMainIndicesDescriptor* indices = dictionary ? dictionary->IndicesDescriptor() : nullptr;
    const int32_t number = indices ? indices->GetIndexFromName(aIndexName) : -1;
    if (number < 0)
        return -1;
    auto* key = dynamic_cast<TqxCompKeyDescriptor*>(indices->Index(number)->KeyDescriptor());
    TqxKeyFieldDescriptor* keyField =
        key && key->KeyFieldCount() > 0 ? key->ckdGetKeyField(0) : nullptr;
    // Only the first key field will do. Its number is compared with the number in the field's
    // descriptor, which is the numbering the key uses.
    if (!keyField || keyField->FieldNumber() != aField->Descriptor()->Number())
        return -1;
    // The engine tells whether its key part is the field's bytes as they
    // are (not cut, converted or reduced to some of its characters).
    try {
        const std::unique_ptr<TqxCompositeKeyFieldEngine> engine =
            TqxCompositeKeyFieldEngine::CreateEngine(*keyField);
        // Both tests are needed: the format may agree while the key holds just the beginning of a
        // long field, and then equal key bytes would not prove equal values.
        if (!engine->KeySameAsRecordFormat() || engine->KeyLength() != engine->FieldLength())
            return -1;
    } catch (const EqxBaseException&) {
        // A key field for which no engine can be made counts as a no, so the caller falls back to
        // its ordinary way instead of failing.
        return -1;
    }
    return key->NullFlagBytes();
}
