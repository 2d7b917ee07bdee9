// The hash join: a two-table row build whose join condition is one AND-term
// of column = column relations and constant filters reads the driving table
// once into an in-memory hash table and probes it with every record of the
// second table, for inner, left, right and full joins.
//
// The hash table: HashSize bucket heads, each a chain of hash entries (one
// per distinct hash value), each a chain of key entries (one per distinct
// join key: its values and the copy of the first driving record stored
// with it), each with a chain of its further driving records, the most
// recent first. Entries come from three pools sized by the driving table's
// record count. A stored record becomes the driving table's record buffer
// while a combination is written.
//
// A hash only narrows the candidates: a probing record takes every key
// entry of its hash value for which the relations themselves hold (one
// test per key: its records share the join values), so the join matches
// exactly the pairs the nested loop matches (locale, letter case and
// trailing blanks as the comparison has them; integer columns compare their
// stored values, which is the same test). Texts hash their sort key
// under the relation's locale without trailing blanks, so that values the
// comparison finds equal hash alike. Columns compared with a tolerance
// (floating point and date or time) are not hash-joined.
#include "engine/sql/plan/qxsqlHashJoin.h"

#include <algorithm>
#include <cstring>
#include <functional>
#include <new>
#include <string>

#include "engine/ll/values/qxllFormat.h"
#include "engine/ll/text/qxllText.h"
#include "engine/ll/threads/qxllTimeout.h"
#include "engine/sd/abstract/qxsdAbstractCursor.h"
#include "engine/sd/abstract/qxsdAbstractDatabase.h"
#include "engine/sql/proxy/qxsqlServerDatabaseProxy.h"
#include "engine/sd/descriptors/qxsdLocaleDescriptor.h"
#include "engine/sql/expr/qxsqlAggregate.h"
#include "engine/sql/expr/qxsqlCompare.h"
#include "engine/sql/expr/qxsqlValue.h"
#include "engine/sql/expr/qxsqlCond.h"
#include "engine/sql/expr/qxsqlFieldTypes.h"
#include "engine/sql/front/qxsqlContext.h"
#include "engine/sql/front/qxsqlException.h"
#include "engine/sql/plan/qxsqlRowBuilder.h"
#include "engine/sql/proxy/qxsqlServerFieldProxy.h"
#include "engine/sql/proxy/qxsqlServerTableProxy.h"

namespace {

// Records read between two cancel and time-out checks of either pass.
constexpr uint64_t kHashCheckEvery = 4096;
// Below this the available memory counts as this (64 MiB).
constexpr int64_t kHashLeastMemory = 67108864;

TqxSqlAvailableMemorySource gAvailableMemory = nullptr;
TqxSqlHashJoinMemoryLimits gMemoryLimits;

std::u16string hashCount(int64_t aValue) {
    std::string digits = std::to_string(aValue < 0 ? -aValue : aValue);
    std::string text;
    for (size_t i = 0; i < digits.size(); ++i) {
        if (i && (digits.size() - i) % 3 == 0)
            text += ',';
        text += digits[i];
    }
    return qxUtf8ToUtf16((aValue < 0 ? "-" : "") + text);
}

struct TUniqueJoinKeyEntry;

// A further driving record of a join key: the copy of its record buffer
// follows the header.
struct TDupRec {
    TDupRec* Next;
    uint8_t* Record() { return reinterpret_cast<uint8_t*>(this + 1); }
};

// One distinct join key of a hash value: the join values (one variant per
// join column), then the copy of the first driving record stored with it;
// the further records of the key in Dup, the most recent first.
struct TUniqueJoinKeyEntry {
    TUniqueJoinKeyEntry* Next;
    TDupRec* Dup;
    bool Matched;

    static size_t ValuesOffset() {
        return (sizeof(TUniqueJoinKeyEntry) + alignof(TqxVariant) - 1) / alignof(TqxVariant) *
               alignof(TqxVariant);
    }
    static size_t Size(size_t aCount, int64_t aRecordLength) {
        return ValuesOffset() + aCount * sizeof(TqxVariant) + size_t(aRecordLength);
    }
    TqxVariant* Values() {
        return reinterpret_cast<TqxVariant*>(reinterpret_cast<uint8_t*>(this) + ValuesOffset());
    }
    uint8_t* Record(size_t aCount) { return reinterpret_cast<uint8_t*>(Values() + aCount); }
};

// One distinct hash value of a bucket and its join keys.
struct TUniqueHashEntry {
    TUniqueHashEntry* Next;
    uint32_t Hash;
    TUniqueJoinKeyEntry* FirstRec;
};

bool qxSqlSameText(std::u16string_view a, std::u16string_view b) {
    return a.size() == b.size() &&
           std::equal(a.begin(), a.end(), b.begin(), [](char16_t x, char16_t y) {
               const auto fold = [](char16_t c) {
                   return c >= u'a' && c <= u'z' ? char16_t(c - 32) : c;
               };
               return fold(x) == fold(y);
           });
}

// Types compared with a tolerance: never hash-joined.
bool hashToleranceType(TqxFieldType aType) {
    return aType == qxtSingle || aType == qxtDouble || aType == qxtExtended || aType == qxtDate ||
           aType == qxtTime || aType == qxtDateTime;
}

// The hash of one join value under aLocale: texts without their trailing
// blanks, by their sort key.
// A text without trailing blanks hashes as it stands: no copy of it is made.
uint32_t hashValue(const TqxVariant& aValue, const TqxLocaleDescriptor* aLocale) {
    if (aValue.VarType() == TqxVarType::UString) {
        const std::u16string& text = aValue.Get<std::u16string>();
        size_t length = text.size();
        while (length > 0 && text[length - 1] == u' ')
            --length;
        if (length < text.size())
            return qxSqlVariantHash(TqxVariant(std::u16string_view(text).substr(0, length)),
                                    aLocale);
    }
    return qxSqlVariantHash(aValue, aLocale);
}

// Whether two join keys are one: every value the same (NULL as NULL,
// texts code unit by code unit, byte arrays byte by byte).
bool hashSameKey(TqxVariant* aA, TqxVariant* aB, size_t aCount) {
    for (size_t i = 0; i < aCount; ++i) {
        const bool bytesA = aA[i].VarType() == TqxVarType::Bytes;
        const bool bytesB = aB[i].VarType() == TqxVarType::Bytes;
        if (bytesA || bytesB) {
            if (!(bytesA && bytesB &&
                  aA[i].Get<TqxVariant::TBytes>() == aB[i].Get<TqxVariant::TBytes>()))
                return false;
        } else if (qxSqlCompareNullsEqual(aA[i], aB[i], 0, 0) != qxSqlCmpEqual) {
            return false;
        }
    }
    return true;
}

void hashReleaseValues(TqxVariant* aValues, size_t aCount) {
    for (size_t i = 0; i < aCount; ++i)
        aValues[i].~TqxVariant();
}

} // namespace

std::u16string_view qxSqlHashJoinSizeRefusal(uint32_t aDriverEstimate, uint32_t aSecondEstimate) {
    if (aDriverEstimate > 1000001u)
        return u"Driver table too small or too large for hash join";
    if (aSecondEstimate > 2000001u)
        return u"Secondary table too small or too large for hash join";
    if (aDriverEstimate == 0 || aSecondEstimate / aDriverEstimate > 1000u)
        return u"Driver/secondary table ratio too high for hash join";
    return u"";
}

bool qxSqlJoinIndexWalkCheaper(uint32_t aDriverEstimate, uint32_t aSecondEstimate) {
    return uint64_t(aSecondEstimate) > 4ull * aDriverEstimate;
}

uint32_t qxSqlHashJoinBucketCount(uint64_t aRecords) {
    if (aRecords >= 65479)
        return 65479;
    if (aRecords >= 16381)
        return 16381;
    if (aRecords >= 4093)
        return 4093;
    return 1021;
}

int64_t qxSqlHashJoinUsableMemory(int64_t aAvailable) {
    return std::max(aAvailable, kHashLeastMemory);
}

uint64_t qxSqlHashJoinPassRecords(int64_t aUsable, int64_t aFixed, int64_t aPerRecord,
                                  uint64_t aRecords) {
    const int64_t room = aUsable - aFixed;
    if (room < 0)
        return 0;
    if (aPerRecord <= 0 || uint64_t(room / aPerRecord) >= aRecords)
        return aRecords;
    return uint64_t(room / aPerRecord);
}

void qxSqlSetAvailableMemorySource(TqxSqlAvailableMemorySource aSource) {
    gAvailableMemory = aSource;
}

void qxSqlSetHashJoinMemoryLimits(const TqxSqlHashJoinMemoryLimits& aLimits) {
    gMemoryLimits = aLimits;
}

TqxSqlAvailableMemorySource qxSqlGetAvailableMemorySource() {
    return gAvailableMemory;
}

// ---- Deciding -------------------------------------------------------------------------------------

bool TqxSqlRowBuilder::SplitJoinCondition(TqxSqlContext* Context, TqxSqlCondTerm* Term,
                                          TqxSqlServerTableProxy* T0, TqxSqlServerTableProxy* T1,
                                          TqxSqlOuterJoinMode OuterJoinMode,
                                          int32_t& FailingFactor,
                                          std::vector<TqxSqlCondFactor*>& Relations,
                                          std::vector<TqxSqlCondFactor*>& FiltersT0,
                                          std::vector<TqxSqlCondFactor*>& FiltersT1) {
    for (int32_t i = 0; i < Term->GetCondFactorCount(); ++i) {
        FailingFactor = i;
        TqxSqlCondFactor* factor = Term->GetCondFactor(i);
        try {
            TqxSqlFieldProxy* f1 = nullptr;
            TqxSqlFieldProxy* f2 = nullptr;
            if (factor->IsSimpleRelationBetween(Context, T0, T1, f1, f2, false)) {
                Relations.push_back(factor);
                continue;
            }
            // A filter in ON on the preserved side does not remove its rows.
            if (factor->IsConstantFilterOn(Context, T0)) {
                if (OuterJoinMode == jmLeft || OuterJoinMode == jmFull)
                    return false;
                FiltersT0.push_back(static_cast<TqxSqlCondFactor*>(factor->Clone(Term)));
                continue;
            }
            if (factor->IsConstantFilterOn(Context, T1)) {
                if (OuterJoinMode == jmRight || OuterJoinMode == jmFull)
                    return false;
                FiltersT1.push_back(static_cast<TqxSqlCondFactor*>(factor->Clone(Term)));
                continue;
            }
        } catch (...) {
            return false;
        }
        return false;
    }
    FailingFactor = -1;
    return !Relations.empty();
}

bool TqxSqlRowBuilder::ConsiderHashJoin(bool UseIndexes, TqxSqlOuterJoinMode OuterJoinMode,
                                        void* UserData, int64_t& RecordsRead) {
    TqxSqlServerTableProxy* t0 = FSources->GetCount() > 0 ? FSources->GetItem(0)->FTable : nullptr;
    TqxSqlServerTableProxy* t1 = FSources->GetCount() > 1 ? FSources->GetItem(1)->FTable : nullptr;
    LogVerbose(u"");
    LogVerbose(u"");
    LogVerbose(u"Considering hash join");
    if (FContext && FContext->LookUpLocalIndex(qxSqlNoHashJoinLocal) >= 0) {
        const TqxVariant disabled = FContext->GetValue(qxSqlNoHashJoinLocal);
        if (!disabled.IsNull() && !disabled.IsEmpty() && disabled.AsBoolean()) {
            LogNormal(u"Hashjoin disabled: $SQL$NO_HASH_JOIN = true");
            return false;
        }
    }
    if (!UseIndexes) {
        LogVerbose(u"optimization disabled");
        return false;
    }
    if (!FJoinCondition) {
        LogVerbose(u"No join condition");
        return false;
    }
    if (qxSqlJoinIsNatural(FOwnerJoin))
        return false;
    if (FSources->GetCount() != 2) {
        LogVerbose(u"Not a binary join");
        return false;
    }
    if (t0->FIsMetaTable || t1->FIsMetaTable) {
        LogVerbose(u"One more table is a meta-table, cannot hash-join those");
        return false;
    }
    if (FJoinCondition->GetCondTermCount() != 1) {
        LogVerbose(u"More than one logical term in join condition");
        return false;
    }
    TJoinSplit split;
    if (!SplitJoinConditionLogged(t0, t1, OuterJoinMode, split))
        return false;
    if (!HashJoin(OuterJoinMode, split.relations, split.filters0, split.filters1, RecordsRead,
                  UserData)) {
        LogVerbose(u"Binary hash join execution failed or was deemed sub-optimal");
        return false;
    }
    return true;
}

TqxSqlRowBuilder::TJoinSplit::~TJoinSplit() {
    for (TqxSqlCondFactor* f : filters0)
        delete f;
    for (TqxSqlCondFactor* f : filters1)
        delete f;
}

bool TqxSqlRowBuilder::SplitJoinConditionLogged(TqxSqlServerTableProxy* T0,
                                                TqxSqlServerTableProxy* T1,
                                                TqxSqlOuterJoinMode OuterJoinMode,
                                                TJoinSplit& aSplit) {
    TqxSqlCondTerm* term = FJoinCondition->GetCondTerm(0);
    int32_t failing = -1;
    if (SplitJoinCondition(FContext, term, T0, T1, OuterJoinMode, failing, aSplit.relations,
                           aSplit.filters0, aSplit.filters1))
        return true;
    if (IsVerboseLogging() && failing >= 0)
        LogVerbose(term->GetCondFactor(failing)->ToString() + u" is not a simple relation between " +
                   qxSqlTableDisplayName(T0) + u" and " + qxSqlTableDisplayName(T1));
    return false;
}

bool TqxSqlRowBuilder::RelationColumns(TqxSqlCondFactor* aRelation, TqxSqlServerTableProxy* T0,
                                       TqxSqlServerTableProxy* T1, TqxSqlFieldProxy*& aColumn0,
                                       TqxSqlFieldProxy*& aColumn1) {
    TqxSqlRelOp op = roNone;
    TqxSqlNode* argument = nullptr;
    bool sameCase = false, isNull = false;
    return aRelation->IsRelationTo(FContext, T0, aColumn0, op, argument, sameCase, isNull, false) &&
           aRelation->IsRelationTo(FContext, T1, aColumn1, op, argument, sameCase, isNull, false) &&
           aColumn0 && aColumn1;
}

void TqxSqlRowBuilder::ApplyJoinRangeIfUseful(TqxSqlServerTableProxy* Table,
                                              const std::u16string& Index, const TqxVariant& Low,
                                              const TqxVariant& High) {
    uint32_t without = 0, with = 0;
    if (TqxSqlAbstractCursor* cursor = Table->GetCursor())
        cursor->sbcGetRecordCount(rcoRangedKeyCount, without, true);
    Table->SetIndex(Index);
    Table->SetRange({Low}, {High}, 1, 1, true, true, 0);
    if (TqxSqlAbstractCursor* cursor = Table->GetCursor())
        cursor->sbcGetRecordCount(rcoRangedKeyCount, with, true);
    if (2ull * with <= without)
        return;
    LogVerbose(u"Not applying join range (suboptimal)");
    LogVerbose(u"- Estimated range count without range: " + qxIntToStr(int32_t(without)));
    LogVerbose(u"- Estimated range count with range: " + qxIntToStr(int32_t(with)));
    Table->ClearRange();
    Table->SetIndex(u"");
}

void TqxSqlRowBuilder::CollectJoinOuterFilters(TqxSqlOuterJoinMode OuterJoinMode,
                                               TqxSqlServerTableProxy* T0,
                                               TqxSqlServerTableProxy* T1,
                                               const std::vector<TqxSqlFieldProxy*>& Columns0,
                                               const std::vector<TqxSqlFieldProxy*>& Columns1,
                                               std::vector<TqxSqlCondFactor*>& FiltersT0,
                                               std::vector<TqxSqlCondFactor*>& FiltersT1) {
    // Outer filters: the owning SELECT's WHERE of one OR-term narrows a
    // table this join does not null-extend (a row it removes fails that
    // WHERE anyway), and through a relation of non-text columns the other
    // table as well (no record the filter removes there matches a kept one).
    IqxSqlRowBuilderSelect* select = fSelect;
    TqxSqlCondExp* where = select && FOwnerJoin ? select->WhereCondition() : nullptr;
    if (where && where->GetCondTermCount() == 1) {
        const bool nulled[2] = {OuterJoinMode == jmRight || OuterJoinMode == jmFull ||
                                    !WhereReaches(T0),
                                OuterJoinMode == jmLeft || OuterJoinMode == jmFull ||
                                    !WhereReaches(T1)};
        TqxSqlServerTableProxy* tables[2] = {T0, T1};
        const std::vector<TqxSqlFieldProxy*>* columns[2] = {&Columns0, &Columns1};
        std::vector<TqxSqlCondFactor*>* filters[2] = {&FiltersT0, &FiltersT1};
        TqxSqlCondTerm* term = where->GetCondTerm(0);
        for (int32_t f = 0; f < term->GetCondFactorCount(); ++f) {
            TqxSqlCondFactor* factor = term->GetCondFactor(f);
            for (int side = 0; side < 2; ++side) {
                if (nulled[side])
                    continue;
                auto* clone = static_cast<TqxSqlCondFactor*>(factor->Clone(FOwnerJoin));
                std::u16string column;
                bool used = false;
                // A filter whose columns do not bind cleanly here (an
                // ambiguous name, say) is left to the WHERE.
                ProbeFilter(clone, [&] {
                    clone->Validate(FContext);
                    used = clone->IsConstantFilterOn(FContext, tables[side], column) &&
                           !clone->RefersToContextVars(FContext);
                });
                if (!used) {
                    delete clone;
                    continue;
                }
                filters[side]->push_back(clone);
                const int other = 1 - side;
                for (size_t i = 0; i < columns[side]->size(); ++i) {
                    auto* own = static_cast<TqxSqlServerFieldProxy*>((*columns[side])[i]);
                    auto* related = static_cast<TqxSqlServerFieldProxy*>((*columns[other])[i]);
                    if (!qxSqlSameText(own->Name(), column) || qxSqlIsStringType(own->FType))
                        continue;
                    if (TqxSqlCondFactor* copy = CarryFilter(factor, tables[other], related->Name()))
                        filters[other]->push_back(copy);
                    break;
                }
                break;
            }
        }
    }

}

// ---- Running ----------------------------------------------------------------------------------------

// ---- The passes ----------------------------------------------------------------------------------

namespace {

// Driving records read before their keys go into the hash table together.
constexpr uint32_t kHashStagedKeys = 16;

// A key entry made from a driving record, with its hash, not yet in the
// hash table.
struct TStagedKey {
    TUniqueJoinKeyEntry* Key;
    uint32_t Hash;
};

// The build pass: the driving table into the hash table.
struct TFirstHashData {
    // The values of staged keys the build did not add (an exception while
    // reading) go here; an added key's go with the hash table.
    ~TFirstHashData() {
        for (uint32_t i = StagedAdded; i < StagedCount; ++i)
            hashReleaseValues(Staged[i].Key->Values(), JoinAttrCount);
    }
    TStagedKey Staged[kHashStagedKeys];
    uint32_t StagedCount = 0;
    // The staged keys handed to the hash table so far.
    uint32_t StagedAdded = 0;
    std::unique_ptr<TqxSqlPoolManager> HashEntryPool, KeyEntryPool, DupEntryPool;
    uint32_t UniqueJoinKeyEntrySize = 0;
    uint64_t LoopCounter = 0;
    int64_t FilterMatchCount = 0;
    std::vector<TqxSqlCondFactor*>* FirstJoinFilters = nullptr;
    size_t JoinAttrCount = 0;
    const std::vector<TqxSqlFieldProxy*>* FirstJoinFields = nullptr;
    // The locale each relation compares under, for both tables.
    const std::vector<const TqxLocaleDescriptor*>* FirstJoinFieldLocaleDescriptors = nullptr;
    uint32_t HashSize = 0;
    std::vector<TUniqueHashEntry*>* HashTable = nullptr;
    TqxSqlServerTableProxy* FirstTable = nullptr;
    int64_t RecordLength = 0;
    bool BuildRangeForSecond = false;
    // No non-NULL value of the range column seen yet.
    bool First = true;
    int32_t JoinRangeFieldIndex = -1;
    TqxVariant LowValue, HighValue;
    bool Success = true;
    TqxSqlContext* Context = nullptr;
    // The driving records one pass holds, and those the hash table holds
    // now; when it is full, RunPass has its records meet the second table
    // and empties it (false: the row limit was reached).
    uint64_t PassRecords = 0;
    uint64_t InPass = 0;
    std::function<bool()> RunPass;
};

// A record of the second table read before its matches are looked up: its
// join values (up to the first NULL), their hash, its number and the copy of
// its record.
struct TStagedProbe {
    std::vector<TqxVariant> Values;
    bool HasKey = false;
    uint32_t Hash = 0;
    int64_t RecordID = 0;
    uint8_t* Record = nullptr;
    // Its place among the records a pass reads (the same in every pass).
    uint64_t Place = 0;
};

// The probe pass: every record of the second table against it.
struct TSecondHashData {
    uint64_t LoopCounter = 0;
    int64_t FilterMatchCount = 0;
    int64_t WriteCount = 0;
    std::vector<TqxSqlCondFactor*>* SecondJoinFilters = nullptr;
    size_t JoinAttrCount = 0;
    const std::vector<TqxSqlFieldProxy*>* SecondJoinFields = nullptr;
    const std::vector<const TqxLocaleDescriptor*>* SecondJoinFieldLocaleDescriptors = nullptr;
    uint32_t HashSize = 0;
    std::vector<TUniqueHashEntry*>* HashTable = nullptr;
    TqxSqlServerTableProxy* FirstTable = nullptr;
    TqxSqlServerTableProxy* SecondTable = nullptr;
    void* UserData = nullptr;
    // The probing records read whose matches are not written yet (one at a
    // time under a row limit, so that the reading stops where it did), and
    // the copies of their records, RecordLength bytes each.
    TStagedProbe Staged[kHashStagedKeys];
    uint32_t StagedCount = 0;
    uint32_t StageLimit = kHashStagedKeys;
    std::vector<uint8_t> StagedRecords;
    int64_t RecordLength = 0;
    bool SecondPreserved = false;
    std::vector<TqxSqlCondFactor*>* Relations = nullptr;
    // Every join column an integer (of one type on both sides): a relation
    // holds exactly when the stored value equals the probing one, so the
    // values are compared instead of the relations evaluated.
    bool IntegerKeys = false;
    TqxSqlRowBuilder* Builder = nullptr;
    // In a join of several passes a preserved second table's record is
    // written with NULLs only by the last pass, when no pass matched it:
    // the records (by place) an earlier pass matched.
    bool LastPass = true;
    uint64_t PassRead = 0;
    std::vector<uint64_t> MatchedBefore;
    bool WasMatched(uint64_t aPlace) const {
        return aPlace / 64 < MatchedBefore.size() &&
               (MatchedBefore[aPlace / 64] >> (aPlace % 64) & 1) != 0;
    }
    void SetMatched(uint64_t aPlace) {
        if (aPlace / 64 >= MatchedBefore.size())
            MatchedBefore.resize(aPlace / 64 + 1, 0);
        MatchedBefore[aPlace / 64] |= uint64_t(1) << (aPlace % 64);
    }
};

// Whether an integer join column's stored values equal the probing ones
// (none of which is NULL).
bool hashSameIntegers(TqxVariant* aStored, const std::vector<TqxVariant>& aProbe) {
    for (size_t i = 0; i < aProbe.size(); ++i)
        if (aStored[i].IsNull() || aStored[i].IsEmpty() || aStored[i].AsInt64() != aProbe[i].AsInt64())
            return false;
    return true;
}

// The driving record's join values and its copy into a new key entry, waiting
// with its hash among the staged ones; its bucket head is fetched into the
// cache meanwhile.
void StageDrivingRecord(TFirstHashData& d) {
    auto* key = static_cast<TUniqueJoinKeyEntry*>(d.KeyEntryPool->Alloc());
    if (!key) {
        d.Success = false;
        return;
    }
    TqxVariant* values = key->Values();
    const size_t count = d.JoinAttrCount;
    uint32_t hash = 0;
    for (size_t i = 0; i < count; ++i) {
        TqxSqlFieldProxy* field = (*d.FirstJoinFields)[i];
        new (&values[i]) TqxVariant(field->GetValue(nullptr, false, field->FType, false));
        const uint32_t h = hashValue(values[i], (*d.FirstJoinFieldLocaleDescriptors)[i]);
        hash = i == 0 ? h : hash ^ h;
    }
    std::memcpy(key->Record(count), d.FirstTable->RecordBuffer(), size_t(d.RecordLength));
    if (d.BuildRangeForSecond) {
        const TqxVariant& v = values[size_t(d.JoinRangeFieldIndex)];
        if (!v.IsNull() && !v.IsEmpty()) {
            const TqxLocaleDescriptor* locale =
                (*d.FirstJoinFieldLocaleDescriptors)[size_t(d.JoinRangeFieldIndex)];
            const uint32_t id = locale ? locale->Locale() : 0;
            const uint32_t flags = locale ? locale->Flags() : 0;
            if (d.First) {
                d.LowValue = d.HighValue = v;
                d.First = false;
            } else if (qxSqlCompareNative(v, d.HighValue, id, flags) == 2) {
                d.HighValue = v;
            } else if (qxSqlCompareNative(v, d.LowValue, id, flags) == 0) {
                d.LowValue = v;
            }
        }
    }
    TStagedKey& staged = d.Staged[d.StagedCount++];
    staged.Key = key;
    staged.Hash = hash;
    __builtin_prefetch(&(*d.HashTable)[hash % d.HashSize]);
}

// A staged key entry into the hash table: beside an equal key as one of its
// further records (its copy moved into a duplicate entry), else as a key of
// its own.
void AddToHashTable(TFirstHashData& d, TUniqueJoinKeyEntry* aKey, uint32_t aHash) {
    const size_t count = d.JoinAttrCount;
    TqxVariant* values = aKey->Values();
    TUniqueHashEntry*& head = (*d.HashTable)[aHash % d.HashSize];
    TUniqueHashEntry* entry = head;
    while (entry && entry->Hash != aHash)
        entry = entry->Next;
    if (entry) {
        for (TUniqueJoinKeyEntry* k = entry->FirstRec; k; k = k->Next) {
            if (!hashSameKey(k->Values(), values, count))
                continue;
            // A further record of that key; the new key entry is not used.
            hashReleaseValues(values, count);
            auto* dup = static_cast<TDupRec*>(d.DupEntryPool->Alloc());
            if (!dup) {
                d.Success = false;
                return;
            }
            std::memcpy(dup->Record(), aKey->Record(count), size_t(d.RecordLength));
            dup->Next = k->Dup;
            k->Dup = dup;
            return;
        }
        aKey->Next = entry->FirstRec;
        aKey->Dup = nullptr;
        aKey->Matched = false;
        entry->FirstRec = aKey;
        return;
    }
    entry = static_cast<TUniqueHashEntry*>(d.HashEntryPool->Alloc());
    if (!entry) {
        hashReleaseValues(values, count);
        d.Success = false;
        return;
    }
    entry->Next = head;
    entry->Hash = aHash;
    aKey->Next = nullptr;
    aKey->Dup = nullptr;
    aKey->Matched = false;
    entry->FirstRec = aKey;
    head = entry;
}

// The staged key entries into the hash table in the order read, so that
// the table is the one adding each at once makes. Before, the hash entries
// their buckets lead to, then the first keys of their hash values, are
// fetched into the cache for all of them together: the waits for memory
// overlap instead of following one another.
void FlushStagedKeys(TFirstHashData& d) {
    const uint32_t staged = d.StagedCount;
    for (uint32_t i = 0; i < staged; ++i)
        if (TUniqueHashEntry* entry = (*d.HashTable)[d.Staged[i].Hash % d.HashSize])
            __builtin_prefetch(entry);
    for (uint32_t i = 0; i < staged; ++i) {
        TUniqueHashEntry* entry = (*d.HashTable)[d.Staged[i].Hash % d.HashSize];
        while (entry && entry->Hash != d.Staged[i].Hash)
            entry = entry->Next;
        if (entry)
            __builtin_prefetch(entry->FirstRec);
    }
    while (d.StagedAdded < staged && d.Success) {
        const TStagedKey& key = d.Staged[d.StagedAdded++];
        AddToHashTable(d, key.Key, key.Hash);
    }
    // After a pool ran dry the keys not added give their values back.
    for (; d.StagedAdded < staged; ++d.StagedAdded)
        hashReleaseValues(d.Staged[d.StagedAdded].Key->Values(), d.JoinAttrCount);
    d.StagedCount = d.StagedAdded = 0;
}

// Per driving record; false stops the build (no memory left).
bool HashBuildRow(TFirstHashData& d) {
    if (++d.LoopCounter % kHashCheckEvery == 0)
        TimeoutCheck();
    for (TqxSqlCondFactor* filter : *d.FirstJoinFilters)
        if (filter->AsBoolean(d.Context) != tsbTrue)
            return d.Success;
    if (d.InPass == d.PassRecords) {
        // The hash table holds all the memory allows: its records meet the
        // second table now, and the rest of the driving table fills it
        // afresh.
        FlushStagedKeys(d);
        if (!d.Success || !d.RunPass())
            return false;
        d.InPass = 0;
    }
    StageDrivingRecord(d);
    ++d.InPass;
    ++d.FilterMatchCount;
    if (!d.Success || d.StagedCount == kHashStagedKeys)
        FlushStagedKeys(d);
    return d.Success;
}

// The hash entry of aHash; nullptr when no driving record has it.
TUniqueHashEntry* FindHashEntry(TSecondHashData& s, uint32_t aHash) {
    TUniqueHashEntry* entry = (*s.HashTable)[aHash % s.HashSize];
    while (entry && entry->Hash != aHash)
        entry = entry->Next;
    return entry;
}

// Writes the driving records of aKey (the first stored, then the further
// ones from the most recent) each with the current record of the second
// table (nullptr: its NULL record).
void EmitHashKey(TSecondHashData& s, TUniqueJoinKeyEntry* aKey) {
    TqxSqlRowBuilder& builder = *s.Builder;
    uint8_t* const own = s.FirstTable->SwapRecordBuffer(aKey->Record(s.JoinAttrCount));
    try {
        builder.RowHandler(s.UserData);
        ++s.WriteCount;
        for (TDupRec* dup = aKey->Dup; dup && !builder.LimitReached; dup = dup->Next) {
            s.FirstTable->SwapRecordBuffer(dup->Record());
            builder.RowHandler(s.UserData);
            ++s.WriteCount;
        }
    } catch (...) {
        s.FirstTable->SwapRecordBuffer(own);
        throw;
    }
    s.FirstTable->SwapRecordBuffer(own);
}

// The rows of every join key of the probing record's hash for which the
// relations themselves hold; whether there was one.
bool EmitHashMatches(TSecondHashData& s, const TStagedProbe& aProbe) {
    TUniqueHashEntry* entry = aProbe.HasKey ? FindHashEntry(s, aProbe.Hash) : nullptr;
    if (!entry)
        return false;
    TqxSqlRowBuilder& builder = *s.Builder;
    bool found = false;
    for (TUniqueJoinKeyEntry* key = entry->FirstRec; key && !builder.LimitReached; key = key->Next) {
        if (s.IntegerKeys) {
            if (!hashSameIntegers(key->Values(), aProbe.Values))
                continue;
            EmitHashKey(s, key);
            key->Matched = true;
            found = true;
            continue;
        }
        uint8_t* const own = s.FirstTable->SwapRecordBuffer(key->Record(s.JoinAttrCount));
        bool passed = true;
        try {
            for (size_t r = 0; passed && r < s.Relations->size(); ++r)
                passed = (*s.Relations)[r]->AsBoolean(builder.FContext) == tsbTrue;
        } catch (...) {
            s.FirstTable->SwapRecordBuffer(own);
            throw;
        }
        s.FirstTable->SwapRecordBuffer(own);
        if (!passed)
            continue;
        EmitHashKey(s, key);
        key->Matched = true;
        found = true;
    }
    return found;
}

// The probing record with the driving table's NULL record.
void EmitHashNullRow(TSecondHashData& s) {
    s.FirstTable->NullRecord();
    s.Builder->RowHandler(s.UserData);
    ++s.WriteCount;
}

// The staged probing records' rows, in the order read, each record's copy
// standing as the second table's current record. Before, the hash entries
// their buckets lead to, then the first keys of their hash values, are
// fetched into the cache for all of them together.
void FlushStagedProbes(TSecondHashData& s) {
    const uint32_t staged = s.StagedCount;
    s.StagedCount = 0;
    for (uint32_t i = 0; i < staged; ++i)
        if (s.Staged[i].HasKey)
            if (TUniqueHashEntry* entry = (*s.HashTable)[s.Staged[i].Hash % s.HashSize])
                __builtin_prefetch(entry);
    // With the first key its record's first and last lines: a match's
    // columns are read from there (a record's null flags end it).
    const int64_t last = s.FirstTable->RecordLen() - 1;
    for (uint32_t i = 0; i < staged; ++i)
        if (s.Staged[i].HasKey)
            if (TUniqueHashEntry* entry = FindHashEntry(s, s.Staged[i].Hash)) {
                TUniqueJoinKeyEntry* key = entry->FirstRec;
                const uint8_t* record = key->Record(s.JoinAttrCount);
                __builtin_prefetch(key);
                __builtin_prefetch(record);
                __builtin_prefetch(record + last);
            }
    TqxSqlServerTableProxy& second = *s.SecondTable;
    uint8_t* const own = second.SwapRecordBuffer(nullptr);
    const TqxSqlServerTableProxy::TIterationState state = second.IterationState();
    const auto restore = [&] {
        second.SwapRecordBuffer(own);
        second.SetIterationState(state);
    };
    try {
        for (uint32_t i = 0; i < staged && !s.Builder->LimitReached; ++i) {
            const TStagedProbe& probe = s.Staged[i];
            second.SwapRecordBuffer(probe.Record);
            second.SetIterationState({probe.RecordID, false});
            const bool matched = EmitHashMatches(s, probe);
            if (!s.SecondPreserved || s.Builder->LimitReached)
                continue;
            if (!s.LastPass) {
                if (matched)
                    s.SetMatched(probe.Place);
            } else if (!matched && !s.WasMatched(probe.Place)) {
                EmitHashNullRow(s);
            }
        }
    } catch (...) {
        restore();
        throw;
    }
    restore();
}

// Per record of the second table: its join values, their hash and its
// copy staged, the bucket head fetched into the cache meanwhile; false once
// the row limit is reached.
bool HashProbeRow(TSecondHashData& s) {
    if (++s.LoopCounter % kHashCheckEvery == 0)
        TimeoutCheck();
    const uint64_t place = s.PassRead++;
    for (TqxSqlCondFactor* filter : *s.SecondJoinFilters)
        if (filter->AsBoolean(s.Builder->FContext) != tsbTrue)
            return true;
    TStagedProbe& probe = s.Staged[s.StagedCount];
    probe.Place = place;
    probe.HasKey = true;
    uint32_t hash = 0;
    for (size_t i = 0; i < s.JoinAttrCount; ++i) {
        TqxSqlFieldProxy* field = (*s.SecondJoinFields)[i];
        probe.Values[i] = field->GetValue(nullptr, false, field->FType, false);
        if (probe.Values[i].IsNull() || probe.Values[i].IsEmpty()) {
            probe.HasKey = false;
            break;
        }
        const uint32_t h = hashValue(probe.Values[i], (*s.SecondJoinFieldLocaleDescriptors)[i]);
        hash = i == 0 ? h : hash ^ h;
    }
    probe.Hash = hash;
    if (probe.HasKey)
        __builtin_prefetch(&(*s.HashTable)[hash % s.HashSize]);
    std::memcpy(probe.Record, s.SecondTable->RecordBuffer(), size_t(s.RecordLength));
    probe.RecordID = s.SecondTable->GetCurrentRecordID();
    ++s.FilterMatchCount;
    if (++s.StagedCount == s.StageLimit)
        FlushStagedProbes(s);
    return !s.Builder->LimitReached;
}

// The driving records no probing record matched, each with the second
// table's NULL record.
void HashUnmatchedPass(TSecondHashData& s) {
    s.SecondTable->NullRecord();
    for (uint32_t b = 0; b < s.HashSize && !s.Builder->LimitReached; ++b)
        for (TUniqueHashEntry* entry = (*s.HashTable)[b]; entry && !s.Builder->LimitReached;
             entry = entry->Next)
            for (TUniqueJoinKeyEntry* key = entry->FirstRec; key && !s.Builder->LimitReached;
                 key = key->Next)
                if (!key->Matched)
                    EmitHashKey(s, key);
}

} // namespace

bool TqxSqlRowBuilder::ExecuteHashJoin(TqxSqlServerTableProxy* Driver,
                                       TqxSqlServerTableProxy* Second,
                                       const std::vector<TqxSqlFieldProxy*>& DriverColumns,
                                       const std::vector<TqxSqlFieldProxy*>& SecondColumns,
                                       std::vector<TqxSqlCondFactor*>& DriverFilters,
                                       std::vector<TqxSqlCondFactor*>& SecondFilters,
                                       std::vector<TqxSqlCondFactor*>& Relations,
                                       bool DriverPreserved, bool SecondPreserved, void* UserData,
                                       int64_t& RowsRead) {
    // ---- Memory ----
    const uint64_t n = Driver->GetRecordCount();
    const uint32_t hashSize = qxSqlHashJoinBucketCount(n);
    const int64_t recordLength = Driver->RecordLen();
    const int64_t keyEntry = 16 * int64_t(DriverColumns.size()) + recordLength + 16;
    const int64_t perRecord = 12 + keyEntry + (recordLength + 8);
    const int64_t total = int64_t(hashSize) * 4 + 12 * int64_t(n) + keyEntry * int64_t(n) +
                          (recordLength + 8) * int64_t(n) + gMemoryLimits.ExtraRequirement;
    // The driver's server engine knows its spare memory; a test may say
    // otherwise through the seam.
    int64_t available = 0;
    if (gAvailableMemory)
        available = gAvailableMemory();
    else if (Driver->Database() && Driver->Database()->ServerDatabase())
        available = Driver->Database()->ServerDatabase()->sadGetAvailableRAM();
    if (IsVerboseLogging()) {
        LogVerbose(u"Calculating if enough memory is available for hash join");
        LogVerbose(u"  Hash table memory requirement:" + hashCount(int64_t(hashSize) * 4));
        LogVerbose(u"  Hash table pool memory requirement:" + hashCount(12 * int64_t(n)));
        LogVerbose(u"  Key entry pool memory requirement:" + hashCount(keyEntry * int64_t(n)));
        LogVerbose(u"  Duplicate entry pool memory requirement:" +
                   hashCount((recordLength + 8) * int64_t(n)));
        LogVerbose(u"  ----------------------");
        LogVerbose(u"  Total memory requirement:" + hashCount(total));
        LogVerbose(u"  Available scratch memory:" + hashCount(available));
    }
    if (available < kHashLeastMemory)
        LogVerbose(u"Always allow Hash joins with less than 64 megs ram use");
    const int64_t usable = qxSqlHashJoinUsableMemory(available);
    // A driving table the memory cannot hold at once is read in passes of
    // as many records as it holds, each pass reading the whole second table
    // (a preserved one's records matched so far kept as one bit each):
    // still one read of the second table for a memory's worth of driving
    // records, where the nested loop reads it for every one.
    uint64_t passRecords = n;
    if (total > usable) {
        const int64_t fixed = int64_t(hashSize) * 4 + gMemoryLimits.ExtraRequirement +
                              (SecondPreserved ? int64_t(Second->GetRecordCount()) / 8 + 8 : 0);
        passRecords = qxSqlHashJoinPassRecords(usable, fixed, perRecord, n);
        if (passRecords == 0) {
            LogVerbose(u"Not enough memory is available to perform hash join");
            return false;
        }
        LogVerbose(u"Not enough memory is available to perform hash join in one pass");
    } else {
        LogVerbose(u"Enough memory is available to perform hash join");
    }
    if (gMemoryLimits.PassRecords)
        passRecords = std::min<uint64_t>(passRecords, gMemoryLimits.PassRecords);
    if (passRecords < n)
        LogVerbose(u"Driving records per pass:" + hashCount(int64_t(passRecords)));
    LogVerbose(u"");

    std::vector<TUniqueHashEntry*> hashTable(hashSize, nullptr);
    // The locale each relation compares under: the driving column's, else
    // the second's; values the comparison finds equal hash alike.
    std::vector<const TqxLocaleDescriptor*> locales;
    for (size_t i = 0; i < DriverColumns.size(); ++i) {
        const TqxLocaleDescriptor* d = DriverColumns[i]->GetLocaleDesc();
        locales.push_back(d && d->Locale() != 0 ? d : SecondColumns[i]->GetLocaleDesc());
    }
    TFirstHashData first;
    first.FirstJoinFilters = &DriverFilters;
    first.JoinAttrCount = DriverColumns.size();
    first.FirstJoinFields = &DriverColumns;
    first.FirstJoinFieldLocaleDescriptors = &locales;
    first.HashSize = hashSize;
    first.HashTable = &hashTable;
    first.FirstTable = Driver;
    first.RecordLength = recordLength;
    first.Context = FContext;
    first.UniqueJoinKeyEntrySize =
        uint32_t(TUniqueJoinKeyEntry::Size(DriverColumns.size(), recordLength));
    first.PassRecords = passRecords;
    // Every stored join value goes, and the ranges, whatever happens. Integer
    // join values hold no memory of their own: the walk through every stored
    // key (a cache miss per entry) is not made for them.
    struct TRelease {
        std::vector<TUniqueHashEntry*>& table;
        size_t count;
        bool ownsNothing;
        TqxSqlServerTableProxy* driver;
        TqxSqlServerTableProxy* second;
        void ReleaseValues() {
            if (!ownsNothing)
                for (TUniqueHashEntry* bucket : table)
                    for (TUniqueHashEntry* entry = bucket; entry; entry = entry->Next)
                        for (TUniqueJoinKeyEntry* key = entry->FirstRec; key; key = key->Next)
                            hashReleaseValues(key->Values(), count);
        }
        ~TRelease() {
            ReleaseValues();
            try {
                second->ClearRange();
                driver->ClearRange();
            } catch (...) {
            }
        }
    } release{hashTable, DriverColumns.size(),
              std::all_of(DriverColumns.begin(), DriverColumns.end(),
                          [](TqxSqlFieldProxy* aColumn) {
                              return qxSqlIsIntegerType(aColumn->FType);
                          }),
              Driver, Second};

    // ---- The second table's range ----
    std::u16string rangeIndex;
    bool secondRanged = false;
    if (!SecondFilters.empty())
        secondRanged = TqxSqlRowRange::ApplyFilterRange(FContext, Second, SecondFilters, this);
    if (!secondRanged && !SecondPreserved) {
        rangeIndex = FindJoinRangeIndex(Second, SecondColumns, first.JoinRangeFieldIndex);
        if (!rangeIndex.empty()) {
            LogVerbose(u"Building range for second table");
            first.BuildRangeForSecond = true;
        }
    }
    LogNormal(first.BuildRangeForSecond ? u"Slave table index: " + rangeIndex
                                        : std::u16string(u"No slave table index available"));

    // ---- The probe passes' state ----
    TSecondHashData second;
    second.SecondJoinFilters = &SecondFilters;
    second.JoinAttrCount = SecondColumns.size();
    second.SecondJoinFields = &SecondColumns;
    second.SecondJoinFieldLocaleDescriptors = &locales;
    second.HashSize = hashSize;
    second.HashTable = &hashTable;
    second.FirstTable = Driver;
    second.SecondTable = Second;
    second.UserData = UserData;
    second.RecordLength = Second->RecordLen();
    second.StagedRecords.resize(size_t(second.RecordLength) * kHashStagedKeys);
    for (uint32_t i = 0; i < kHashStagedKeys; ++i) {
        second.Staged[i].Values.resize(SecondColumns.size());
        second.Staged[i].Record = second.StagedRecords.data() + size_t(second.RecordLength) * i;
    }
    // Under a row limit each record's rows are written before the next is
    // read, so that the reading stops at the record it stopped at; so too
    // for rows handed to a caller's routine, which may change the records,
    // and for a table read through an index table (whose reading names the
    // current record itself).
    if (Limit >= 0 || !WritesTargetRows || Second->IteratesThroughIndexTable())
        second.StageLimit = 1;
    second.SecondPreserved = SecondPreserved;
    second.Relations = &Relations;
    second.IntegerKeys = std::all_of(DriverColumns.begin(), DriverColumns.end(),
                                     [](TqxSqlFieldProxy* aColumn) {
                                         return qxSqlIsIntegerType(aColumn->FType) &&
                                                aColumn->FType != qxtRecRev;
                                     });
    second.Builder = this;
    int64_t secondMatches = 0;
    // One pass: the second table (limited to the range of the driving join
    // values held, where that pays) against the hash table, then the held
    // driving records no record matched.
    const auto probe = [&] {
        if (first.BuildRangeForSecond && !first.First) {
            // The range index's column is ascending.
            TqxSqlFieldProxy* column = SecondColumns[size_t(first.JoinRangeFieldIndex)];
            ApplyJoinRangeIfUseful(
                Second, rangeIndex,
                qxSqlPaddedKeyBound(column, first.LowValue, false, true, true),
                qxSqlPaddedKeyBound(column, first.HighValue, true, true, true));
        }
        second.PassRead = 0;
        Second->Iterate([&](void*) { return HashProbeRow(second); }, nullptr, false, true);
        FlushStagedProbes(second);
        secondMatches += second.FilterMatchCount;
        second.FilterMatchCount = 0;
        if (first.BuildRangeForSecond)
            Second->ClearRange();
        if (DriverPreserved && !LimitReached)
            HashUnmatchedPass(second);
    };
    uint32_t passes = 1;
    // A full hash table's pass, run while the driving table is read: the
    // driving table stands as it does between its reading and the probe of
    // a single pass, then the table is emptied for the next records.
    first.RunPass = [&] {
        const TqxSqlServerTableProxy::TIterationState state = Driver->IterationState();
        Driver->SetIterationState({0, true});
        second.LastPass = false;
        probe();
        Driver->SetIterationState(state);
        release.ReleaseValues();
        std::fill(hashTable.begin(), hashTable.end(), nullptr);
        first.HashEntryPool->Reuse();
        first.KeyEntryPool->Reuse();
        first.DupEntryPool->Reuse();
        first.First = true;
        ++passes;
        return !LimitReached;
    };

    // ---- Build pass ----
    if (!DriverFilters.empty())
        TqxSqlRowRange::ApplyFilterRange(FContext, Driver, DriverFilters, this);
    if (n > 0) {
        uint32_t capacity = uint32_t(std::min<uint64_t>(passRecords, n));
        if (gMemoryLimits.PoolCapacity)
            capacity = std::min(capacity, gMemoryLimits.PoolCapacity);
        first.HashEntryPool =
            std::make_unique<TqxSqlPoolManager>(uint32_t(sizeof(TUniqueHashEntry)), capacity);
        first.KeyEntryPool =
            std::make_unique<TqxSqlPoolManager>(first.UniqueJoinKeyEntrySize, capacity);
        first.DupEntryPool = std::make_unique<TqxSqlPoolManager>(
            uint32_t(sizeof(TDupRec) + size_t(recordLength)), capacity);
        if (!first.HashEntryPool->Root || !first.KeyEntryPool->Root || !first.DupEntryPool->Root)
            return false;
    }
    Driver->Iterate([&](void*) { return HashBuildRow(first); }, nullptr, false, true);
    if (first.Success)
        FlushStagedKeys(first);
    Driver->ClearRange();
    RowsRead += int64_t(first.LoopCounter);
    if (!first.Success) {
        // Rows of an earlier pass are written: the other join methods
        // cannot take over.
        if (passes > 1)
            throw std::bad_alloc();
        return false;
    }
    LogNormal(u"Rows matching filters on " + qxSqlTableDisplayName(Driver) + u":" +
              qxIntToStr(int32_t(std::min<int64_t>(first.FilterMatchCount, INT32_MAX))));

    // ---- The last probe pass, then the driving records no record matched ----
    second.LastPass = true;
    if (!LimitReached && (n > 0 || SecondPreserved))
        probe();
    else if (!LimitReached && DriverPreserved)
        HashUnmatchedPass(second);
    RowsRead += int64_t(second.LoopCounter);
    if (n > 0 || SecondPreserved)
        LogNormal(u"Rows matching filters on " + qxSqlTableDisplayName(Second) + u":" +
                  qxIntToStr(int32_t(std::min<int64_t>(secondMatches, INT32_MAX))));
    if (passes > 1)
        LogVerbose(u"Passes over " + qxSqlTableDisplayName(Second) + u":" +
                   qxIntToStr(int32_t(passes)));
    return true;
}

bool TqxSqlRowBuilder::HashJoin(TqxSqlOuterJoinMode OuterJoinMode,
                                std::vector<TqxSqlCondFactor*>& Relations,
                                std::vector<TqxSqlCondFactor*>& FiltersT0,
                                std::vector<TqxSqlCondFactor*>& FiltersT1, int64_t& RecordsRead,
                                void* UserData) {
    TqxSqlServerTableProxy* t0 = FSources->GetItem(0)->FTable;
    TqxSqlServerTableProxy* t1 = FSources->GetItem(1)->FTable;
    if (qxSqlJoinHasNamedColumns(FOwnerJoin)) {
        LogVerbose(u"UsingList is not empty -> hash join not possible!");
        return false;
    }
    // Without an owning SELECT (a builder of its own) there is no WHERE to
    // take outer filters from; the join runs all the same.
    IqxSqlRowBuilderSelect* select = fSelect;
    if (TqxSqlCondExp* where = select ? select->WhereCondition() : nullptr;
        where && IsVerboseLogging())
        LogVerbose(u"Outer filter expression: " + where->ToString());
    t0->ClearRange();
    t1->ClearRange();
    if (IsVerboseLogging()) {
        LogVerbose(u"Simple join between " + qxSqlTableDisplayName(t0) + u" and " +
                   qxSqlTableDisplayName(t1));
        for (TqxSqlServerTableProxy* t : {t0, t1})
            LogVerbose(qxSqlTableDisplayName(t) + u" - Rows in table:" +
                       hashCount(t->GetRecordCount()));
    }
    std::vector<TqxSqlFieldProxy*> columns0, columns1;
    for (TqxSqlCondFactor* relation : Relations) {
        TqxSqlFieldProxy* c0 = nullptr;
        TqxSqlFieldProxy* c1 = nullptr;
        if (!RelationColumns(relation, t0, t1, c0, c1))
            return false;
        if (c0->FType != c1->FType) {
            LogVerbose(u"Join attribute types don't match - can't use hash join");
            return false;
        }
        if (hashToleranceType(c0->FType)) {
            LogVerbose(u"Join attributes are compared with a tolerance - can't use hash join");
            return false;
        }
        columns0.push_back(c0);
        columns1.push_back(c1);
    }
    if (IsVerboseLogging()) {
        LogVerbose(u"Join attributes:");
        for (size_t i = 0; i < columns0.size(); ++i)
            LogVerbose(u" " + static_cast<TqxSqlServerFieldProxy*>(columns0[i])->Name() + u" and " +
                       static_cast<TqxSqlServerFieldProxy*>(columns1[i])->Name());
        LogVerbose(u"");
    }
    const TqxTick start = qxGetTickCount64();

    CollectJoinOuterFilters(OuterJoinMode, t0, t1, columns0, columns1, FiltersT0, FiltersT1);

    // The driving table is read into memory, the other probes it.
    bool swap = DecideBetterTable(FSources->GetItem(0), FSources->GetItem(1), &FiltersT0,
                                  &FiltersT1);
    t0->ClearRange();
    t1->ClearRange();
    // An outer join's preserved table probes where the other holds no more
    // rows: its records without a match are written as they are read,
    // instead of found afterwards by a walk of every held record.
    if (OuterJoinMode == jmLeft || OuterJoinMode == jmRight) {
        const int preserved = OuterJoinMode == jmLeft ? 0 : 1;
        if ((swap ? 1 : 0) == preserved &&
            FSources->GetItem(1 - preserved)->fEstimatedRangeCount <=
                FSources->GetItem(preserved)->fEstimatedRangeCount)
            swap = !swap;
    }
    TqxSqlRowRange* driverRange = FSources->GetItem(swap ? 1 : 0);
    TqxSqlRowRange* secondRange = FSources->GetItem(swap ? 0 : 1);
    TqxSqlServerTableProxy* driver = driverRange->FTable;
    TqxSqlServerTableProxy* second = secondRange->FTable;
    std::vector<TqxSqlCondFactor*>& driverFilters = swap ? FiltersT1 : FiltersT0;
    std::vector<TqxSqlCondFactor*>& secondFilters = swap ? FiltersT0 : FiltersT1;
    const std::vector<TqxSqlFieldProxy*>& driverColumns = swap ? columns1 : columns0;
    const std::vector<TqxSqlFieldProxy*>& secondColumns = swap ? columns0 : columns1;
    const bool leftPreserved = OuterJoinMode == jmLeft || OuterJoinMode == jmFull;
    const bool rightPreserved = OuterJoinMode == jmRight || OuterJoinMode == jmFull;
    const bool driverPreserved = swap ? rightPreserved : leftPreserved;
    const bool secondPreserved = swap ? leftPreserved : rightPreserved;

    const uint32_t driverCount = driver->GetRecordCount();
    const uint32_t secondCount = second->GetRecordCount();
    bool unique = false;
    if (!driverPreserved && secondFilters.empty() &&
        !FindJoinIndex(driver, driverColumns, unique, false, false).empty() && unique &&
        driverCount > 2ull * secondCount) {
        LogVerbose(u"Inner table has a unique join index and is more than twice the size of outer "
                   u"table");
        return false;
    }
    if (!secondPreserved && driverFilters.empty() &&
        !FindJoinIndex(second, secondColumns, unique, false, false).empty() &&
        secondCount > 4ull * driverCount) {
        LogVerbose(u"Inner table has a join index and is more than four times the size of the "
                   u"driving table");
        return false;
    }
    // With filters on the driving table its records say little of the rows
    // it gives: the estimates decide. Looking each driving row up in the
    // second table's join index costs a few record reads; reading the whole
    // second table costs one a record. Beyond four of these to one the walk
    // of the index (the standard join's) is the cheaper.
    if (!secondPreserved && !driverFilters.empty() &&
        qxSqlJoinIndexWalkCheaper(driverRange->fEstimatedRangeCount,
                                  secondRange->fEstimatedRangeCount) &&
        !FindJoinIndex(second, secondColumns, unique, false, false).empty()) {
        LogVerbose(u"Inner table has a join index and more than four times the estimated rows of "
                   u"the driving table");
        return false;
    }
    if (const std::u16string_view refusal = qxSqlHashJoinSizeRefusal(
            driverRange->fEstimatedRangeCount, secondRange->fEstimatedRangeCount);
        !refusal.empty()) {
        LogNormal(refusal);
        return false;
    }
    LogNormal(u"");
    LogNormal(u"Hash join");
    LogNormal(u"Driving table:" + qxSqlTableDisplayName(driver));

    // The rows go through the row handler: its count and limit hold, and
    // a limit waiting for an order the hash join does not give is off.
    LimitReached = false;
    RecordsWritten = 0;
    FRecordRead = 0;
    RowHandler = [this](void* aUserData) { return HandleRow(aUserData); };
    if (LimitDependsOnMatchingSort)
        Limit = -1;
    SortedState = ssUnordered;

    int64_t rowsRead = 0;
    if (!ExecuteHashJoin(driver, second, driverColumns, secondColumns, driverFilters,
                         secondFilters, Relations, driverPreserved, secondPreserved, UserData,
                         rowsRead)) {
        LogNormal(u"Hash join failed - most likely due to a low-memory condition");
        return false;
    }
    RecordsRead = std::min<int64_t>(RecordsRead + rowsRead, 2147483647);
    LogNormal(u"Elapsed:" + qxUtf8ToUtf16(std::to_string(qxGetTickCount64() - start)));
    LogNormal(u"Records written:" + hashCount(RecordsWritten));
    LogNormal(u"");
    return true;
}
