/*
 * Turns a changed record into words and hands the words of its old and new state to the full-text
 * indices of a table. Each index has two like chains, one per record state, in which extractors
 * read field texts, filters split or map them, and the token indices stand at the end. Tokens are
 * pulled, not pushed: Reset travels up a chain to the extractors, NextToken fetches one token
 * through it, and an empty reference means the end. UpdateIndex therefore first gives the records
 * to the extractors and then calls the index hub with both chains in place. An extractor or a
 * token index may also have filters of its own. The engines are made after the pattern of the
 * table engines, from classes registered at the end of the code.
 */
#include "engine/server/fulltext/qxsrFulltextCursorEngine.h"
#include "engine/server/fulltext/qxsrTokenIndexCursorEngine.h"

#include <algorithm>
#include <cstring>
#include <mutex>

#include "engine/ll/errors/qxllErrorCodes.h"
#include "engine/ll/containers/qxllLittleEndian.h"
#include "engine/ll/containers/qxllList.h"
#include "engine/ll/containers/qxllStreams.h"
#include "engine/ll/text/qxllStrings.h"
#include "engine/ll/threads/qxllTimeout.h"
#include "engine/sd/descriptors/qxsdFieldDescriptor.h"
#include "engine/sd/descriptors/qxsdFieldsDescriptor.h"
#include "engine/sd/descriptors/qxsdLocaleDescriptor.h"
#include "engine/sd/text/qxsdTokenExtractors.h"
#include "engine/sd/text/qxsdTokenFilters.h"
#include "engine/server/cursors/qxsrServerCursor.h"
#include "engine/server/fulltext/qxsrFulltextEngineSupport.h"

using qx_fulltext_engines::castOrRaise;
using qx_fulltext_engines::freeFirstToLast;
using qx_fulltext_engines::memberAt;

namespace {

// The CreateFor methods below choose their class through this one lookup, starting from the table
// engine they are given, so the kind of cursor engine follows from the table engine and not from
// the caller.
template <class Root, class E>
const typename Root::ClassRefType& cursorEngineClassFor(const TqxPersistent& aObject) {
    return qx_fulltext_engines::classFor<Root, E>(aObject, u"TableEngine", u"CursorEngine");
}

} // namespace

// The field extractor makes tokens with distance 0 and field 0. Separator filters then set the
// distance to the word before, and an extractor hub sets the field to the position of the
// extractor the token came from.
IqxTokenRef TqxToken::Make(TqxWideString aToken, int32_t aDistance, int16_t aField) {
    return IqxTokenRef(
        TqxInterfacedObject::Create<TqxToken>(std::move(aToken), aDistance, aField));
}

// ---- TqxFulltextCursorEngine --------------------------------------------------------------

TqxFulltextCursorEngine::TqxFulltextCursorEngine(TqxBaseFulltextTableEngine* aTableEngine,
                                                 TqxAbstractCursor* aCursor)
    : TqxBaseFulltextCursorEngine(aTableEngine, aCursor),
      ftceFulltextTableEngine(castOrRaise<TqxFulltextTableEngine>(aTableEngine)),
      ftceFulltextCursor(aCursor) {
    // A constructor that throws runs no destructor body, so the index engines made so far are
    // freed here, last first as in the destructor. A vector left to itself does not promise an
    // order.
    try {
        for (int32_t i = 0; i < ftceFulltextTableEngine->ftteFulltextIndexCount(); ++i)
            ftceFulltextIndices.push_back(TqxFulltextIndexCursorEngine::CreateFor(
                this, ftceFulltextTableEngine->ftteGetFulltextIndex(i)));
    } catch (...) {
        while (!ftceFulltextIndices.empty())
            ftceFulltextIndices.pop_back();
        throw;
    }
}

// The helpers go first, while the index engines still exist; the index engines then go in the
// reverse order of their making.
TqxFulltextCursorEngine::~TqxFulltextCursorEngine() {
    ftceFreeUpdateHelpers();
    while (!ftceFulltextIndices.empty())
        ftceFulltextIndices.pop_back();
}

TqxFulltextIndexCursorEngine* TqxFulltextCursorEngine::ftceGetFulltextIndex(int32_t aPosition) const {
    return memberAt(ftceFulltextIndices, aPosition);
}

// Goes from the last index to the first and stops at the first code other than 0, which is the
// result. With three indices and a failure in index 1, index 2 is already changed and index 0 is
// not reached; nothing here takes the change of index 2 back, so the caller must treat the whole
// change as failed.
uint32_t TqxFulltextCursorEngine::UpdateIndex(TqxBaseTransaction* aTrans, const uint8_t* aOldRecord,
                                              int64_t aOldRefNr, const uint8_t* aNewRecord,
                                              int64_t aNewRefNr) {
    uint32_t result = 0;
    try {
        for (size_t i = ftceFulltextIndices.size(); i-- > 0 && result == 0;)
            result = ftceFulltextIndices[i]->UpdateIndex(aTrans, aOldRecord, aOldRefNr, aNewRecord,
                                                         aNewRefNr);
    } catch (...) {
        // The helpers belong to one record change. They are dropped on an exception as on a normal
        // end, so that the next change does not find those of this one.
        ftceFreeUpdateHelpers();
        throw;
    }
    ftceFreeUpdateHelpers();
    return result;
}

namespace {

// The list is sorted by name without regard to case. The answer is the first entry not below
// aName, which may be another name or the end, so callers compare the name before they use it. For
// a name not in the list it is also the place where it must be inserted.
template <class List>
auto helperPosition(List& aList, std::u16string_view aName) {
    return std::lower_bound(aList.begin(), aList.end(), aName, [](const auto& a, auto b) {
        return qxCompareNamesIC(a.name, b) < 0;
    });
}

} // namespace

// Gives nullptr when no helper has that name. The engine stays the owner: the pointer holds until
// the helper is replaced or removed, and at the latest until UpdateIndex ends.
TqxObject* TqxFulltextCursorEngine::ftceGetTempUpdateHelper(std::u16string_view aName) const {
    const auto it = helperPosition(ftceUpdateHelpers, aName);
    if (it == ftceUpdateHelpers.end() || !qxSameNameIC(it->name, aName))
        return nullptr;
    return it->object.get();
}

// Takes over aObject under the name, which is unique in the list whatever its case. A null object
// removes the entry, and does nothing when there is none.
void TqxFulltextCursorEngine::ftceSetTempUpdateHelper(std::u16string_view aName,
                                                      std::unique_ptr<TqxObject> aObject) {
    const auto it = helperPosition(ftceUpdateHelpers, aName);
    const bool found = it != ftceUpdateHelpers.end() && qxSameNameIC(it->name, aName);
    if (found) {
        // The old helper is destroyed before the new one takes its place, so the list never holds
        // both; the new one already exists by then, as the caller made it.
        it->object.reset();
        if (aObject)
            it->object = std::move(aObject);
        else
            ftceUpdateHelpers.erase(it);
    } else if (aObject) {
        // Inserting at the lower bound keeps the list sorted, which the binary search relies on.
        ftceUpdateHelpers.insert(it, Helper{std::u16string(aName), std::move(aObject)});
    }
}

// Destroys the objects from first to last, an order that clearing the vector would not promise,
// and then gives up the list's memory too.
void TqxFulltextCursorEngine::ftceFreeUpdateHelpers() {
    for (Helper& helper : ftceUpdateHelpers)
        helper.object.reset();
    std::vector<Helper>().swap(ftceUpdateHelpers);
}

// Only a server cursor can read BLOBs. With another kind of cursor the code goes back to
// fteceReadBlob, which raises it, so a change to a record with a filled memo field fails there
// instead of being indexed without its text.
uint32_t TqxFulltextCursorEngine::ftceBlobGetLength(int32_t aFieldNo, int64_t aBlobNr,
                                                    uint32_t& aLength, bool aReadOrg) {
    auto* cursor = dynamic_cast<TqxServerBaseCursor*>(ftceFulltextCursor);
    if (cursor == nullptr)
        return qxeCapabilityNotSupported;
    return cursor->sbcBlobGetLength(aFieldNo, aBlobNr, aLength, aReadOrg);
}

// Reads from the start of the BLOB; there is no way to ask for a later part. aReadOrg is passed on
// as in ftceBlobGetLength, and both calls for one text must use the same value, or the length may
// be that of another state.
uint32_t TqxFulltextCursorEngine::ftceBlobRead(int32_t aFieldNo, int64_t aBlobNr, uint32_t aLength,
                                               TStream& aStream, bool aReadOrg) {
    auto* cursor = dynamic_cast<TqxServerBaseCursor*>(ftceFulltextCursor);
    if (cursor == nullptr)
        return qxeCapabilityNotSupported;
    return cursor->sbcBlobRead(aFieldNo, aBlobNr, 0, aLength, aStream, aReadOrg);
}

// ---- TqxFulltextIndexCursorEngine ---------------------------------------------------------

TqxFulltextIndexCursorEngine::TqxFulltextIndexCursorEngine(
    TqxFulltextCursorEngine* aParent, TqxFulltextIndexTableEngine* aTableEngine)
    : ficeParentFulltextCursorEngine(aParent), ficeFulltextIndexTableEngine(aTableEngine) {
    // Sources are made before their consumers, because each consumer is given a plain pointer to
    // its source. The old and the new chain are separate objects over the same table engines: each
    // keeps its own record and reading position, so an index can read both during one change.
    try {
        TqxTokenExtractorHubTableEngine* extractors = aTableEngine->fiteTokenExtractorHub.get();
        ficeTokenExtractorHubOld = TqxTokenExtractorHubCursorEngine::CreateFor(this, extractors);
        ficeTokenExtractorHubNew = TqxTokenExtractorHubCursorEngine::CreateFor(this, extractors);
        TqxTokenFilterHubTableEngine* filters = aTableEngine->fiteTokenFilterHub.get();
        ficeTokenFilterHubOld =
            TqxTokenFilterHubCursorEngine::CreateFor(this, ficeTokenExtractorHubOld.get(), filters);
        ficeTokenFilterHubNew =
            TqxTokenFilterHubCursorEngine::CreateFor(this, ficeTokenExtractorHubNew.get(), filters);
        // The token index hub is the end of both chains and gets the filter hubs, not the
        // extractor hubs, so its indices see filtered words.
        ficeTokenIndexHub = TqxBaseTokenIndexCursorEngine::CreateFor(
            this, ficeTokenFilterHubOld.get(), ficeTokenFilterHubNew.get(),
            aTableEngine->fiteTokenIndexHub.get());
    } catch (...) {
        // The destructor does not run when the constructor throws. Freeing works on a half-built
        // engine too, since resetting an empty pointer does nothing.
        ficeFreeEngines();
        throw;
    }
}

TqxFulltextIndexCursorEngine::~TqxFulltextIndexCursorEngine() {
    ficeFreeEngines();
}

void TqxFulltextIndexCursorEngine::ficeFreeEngines() {
    // The consumers before the sources they read.
    ficeTokenIndexHub.reset();
    ficeTokenFilterHubOld.reset();
    ficeTokenFilterHubNew.reset();
    ficeTokenExtractorHubOld.reset();
    ficeTokenExtractorHubNew.reset();
}

std::unique_ptr<TqxFulltextIndexCursorEngine>
TqxFulltextIndexCursorEngine::CreateFor(TqxFulltextCursorEngine* aParent,
                                        TqxFulltextIndexTableEngine* aTableEngine) {
    const auto& cls = cursorEngineClassFor<TqxFulltextIndexCursorEngine,
                                           EqxFulltextIndexCursorEngineException>(*aTableEngine);
    return cls.Create(aParent, aTableEngine);
}

// Both extractor hubs must have their records before the index hub runs, as it would otherwise
// read the records of the change before. The field extractor keeps the bare record pointers, so
// the records must stay in place until this returns. A null record gives no field tokens.
uint32_t TqxFulltextIndexCursorEngine::UpdateIndex(TqxBaseTransaction* aTrans,
                                                   const uint8_t* aOldRecord, int64_t aOldRefNr,
                                                   const uint8_t* aNewRecord, int64_t aNewRefNr) {
    // The flag makes the old chain read the original BLOB contents, while the new chain reads the
    // present ones.
    ficeTokenExtractorHubOld->Initialize(aOldRecord, aOldRefNr, true);
    ficeTokenExtractorHubNew->Initialize(aNewRecord, aNewRefNr, false);
    return ficeTokenIndexHub->bticeUpdateIndex(aTrans, aOldRecord, aOldRefNr, aNewRecord,
                                               aNewRefNr);
}

// Position -1 stands for the hub itself and other positions for its members. The getters for
// extractors, filters and token indices below follow the same rule.
TqxBaseTokenExtractorCursorEngine*
TqxFulltextIndexCursorEngine::ficeGetTokenExtractorOld(int32_t aPosition) const {
    if (aPosition == -1)
        return ficeTokenExtractorHubOld.get();
    return ficeTokenExtractorHubOld->tehceGetTokenExtractor(aPosition);
}

TqxBaseTokenExtractorCursorEngine*
TqxFulltextIndexCursorEngine::ficeGetTokenExtractorNew(int32_t aPosition) const {
    if (aPosition == -1)
        return ficeTokenExtractorHubNew.get();
    return ficeTokenExtractorHubNew->tehceGetTokenExtractor(aPosition);
}

TqxBaseTokenFilterCursorEngine*
TqxFulltextIndexCursorEngine::ficeGetTokenFilterOld(int32_t aPosition) const {
    if (aPosition == -1)
        return ficeTokenFilterHubOld.get();
    return ficeTokenFilterHubOld->tfhceGetTokenFilter(aPosition);
}

TqxBaseTokenFilterCursorEngine*
TqxFulltextIndexCursorEngine::ficeGetTokenFilterNew(int32_t aPosition) const {
    if (aPosition == -1)
        return ficeTokenFilterHubNew.get();
    return ficeTokenFilterHubNew->tfhceGetTokenFilter(aPosition);
}

TqxBaseTokenIndexCursorEngine*
TqxFulltextIndexCursorEngine::ficeGetTokenIndex(int32_t aPosition) const {
    if (aPosition == -1)
        return ficeTokenIndexHub.get();
    return ficeTokenIndexHub->bticeGetTokenIndex(aPosition);
}

// The new chain answers for both: the two extractor hubs are built from the same table engine and
// so have the same members. The same holds for the filter count below.
int32_t TqxFulltextIndexCursorEngine::ficeTokenExtractorCount() const {
    return ficeTokenExtractorHubNew->tehceTokenExtractorCount();
}

int32_t TqxFulltextIndexCursorEngine::ficeTokenFilterCount() const {
    return ficeTokenFilterHubNew->tfhceTokenFilterCount();
}

int32_t TqxFulltextIndexCursorEngine::ficeTokenIndexCount() const {
    return ficeTokenIndexHub->bticeTokenIndexCount();
}

// ---- token sources --------------------------------------------------------------------------

TqxTokenExtractorSourceRedirectorCursorEngine::TqxTokenExtractorSourceRedirectorCursorEngine(
    TqxBaseTokenExtractorCursorEngine* aParent)
    : TqxBaseTokenSourceCursorEngine(aParent ? aParent->btsceParentFulltextIndexCursorEngine
                                             : nullptr),
      tesrceParent(aParent) {}

// Calls ResetInternal and not Reset: the extractor's Reset goes to its filter hub, whose source is
// this object, and would come back here without end. NextToken below goes to NextTokenInternal for
// the same reason.
void TqxTokenExtractorSourceRedirectorCursorEngine::Reset() {
    tesrceParent->ResetInternal();
}

IqxTokenRef TqxTokenExtractorSourceRedirectorCursorEngine::NextToken() {
    return tesrceParent->NextTokenInternal();
}

// ---- extractors -------------------------------------------------------------------------------

TqxBaseTokenExtractorCursorEngine::TqxBaseTokenExtractorCursorEngine(
    TqxFulltextIndexCursorEngine* aParent, TqxTokenExtractorHubCursorEngine* aHub,
    TqxBaseTokenExtractorTableEngine* aTableEngine)
    : TqxBaseTokenSourceCursorEngine(aParent), bteceParentTokenExtractorHubCursorEngine(aHub),
      bteceTokenExtractorTableEngine(aTableEngine) {
    // An extractor with filters of its own sits at both ends of them: the redirector feeds its raw
    // tokens into the filter hub, and its public Reset and NextToken go to that hub. The derived
    // part of the extractor is not built yet at this point; the redirector only stores the
    // pointer.
    if (aTableEngine->bteteTokenFilterHub) {
        bteceTokenFilterHubSource =
            std::make_unique<TqxTokenExtractorSourceRedirectorCursorEngine>(this);
        bteceTokenFilterHub = TqxTokenFilterHubCursorEngine::CreateFor(
            aParent, bteceTokenFilterHubSource.get(), aTableEngine->bteteTokenFilterHub.get());
    }
}

// The filter hub reads from the redirector, so it goes first.
TqxBaseTokenExtractorCursorEngine::~TqxBaseTokenExtractorCursorEngine() {
    bteceTokenFilterHub.reset();
    bteceTokenFilterHubSource.reset();
}

// For an extractor that stands directly under the index engine and belongs to no hub, as the top
// hub does.
std::unique_ptr<TqxBaseTokenExtractorCursorEngine>
TqxBaseTokenExtractorCursorEngine::CreateFor(TqxFulltextIndexCursorEngine* aParent,
                                             TqxBaseTokenExtractorTableEngine* aTableEngine) {
    const auto& cls = cursorEngineClassFor<TqxBaseTokenExtractorCursorEngine,
                                           EqxBaseTokenExtractorCursorEngineException>(*aTableEngine);
    return cls.Create(aParent, nullptr, aTableEngine);
}

// For a member of a hub: it gets the hub as its parent and shares the hub's index engine.
std::unique_ptr<TqxBaseTokenExtractorCursorEngine>
TqxBaseTokenExtractorCursorEngine::CreateFor(TqxTokenExtractorHubCursorEngine* aParent,
                                             TqxBaseTokenExtractorTableEngine* aTableEngine) {
    const auto& cls = cursorEngineClassFor<TqxBaseTokenExtractorCursorEngine,
                                           EqxBaseTokenExtractorCursorEngineException>(*aTableEngine);
    return cls.Create(aParent->btsceParentFulltextIndexCursorEngine, aParent, aTableEngine);
}

// With own filters the call runs through the filter hub and the redirector and ends in
// ResetInternal, so filters and extractor start again together. Calling ResetInternal alone would
// leave a half-read text in a filter.
void TqxBaseTokenExtractorCursorEngine::Reset() {
    if (bteceTokenFilterHub)
        bteceTokenFilterHub->Reset();
    else
        ResetInternal();
}

IqxTokenRef TqxBaseTokenExtractorCursorEngine::NextToken() {
    return bteceTokenFilterHub ? bteceTokenFilterHub->NextToken() : NextTokenInternal();
}

// Without own filters the answer is nullptr for each position, -1 included.
TqxBaseTokenFilterCursorEngine*
TqxBaseTokenExtractorCursorEngine::bteceGetTokenFilter(int32_t aPosition) const {
    if (!bteceTokenFilterHub)
        return nullptr;
    if (aPosition == -1)
        return bteceTokenFilterHub.get();
    return bteceTokenFilterHub->tfhceGetTokenFilter(aPosition);
}

int32_t TqxBaseTokenExtractorCursorEngine::bteceTokenFilterCount() const {
    return bteceTokenFilterHub ? bteceTokenFilterHub->tfhceTokenFilterCount() : 0;
}

TqxTokenExtractorHubCursorEngine::TqxTokenExtractorHubCursorEngine(
    TqxFulltextIndexCursorEngine* aParent, TqxTokenExtractorHubCursorEngine* aHub,
    TqxBaseTokenExtractorTableEngine* aTableEngine)
    : TqxBaseTokenExtractorCursorEngine(aParent, aHub, aTableEngine),
      tehceTokenExtractorHubTableEngine(castOrRaise<TqxTokenExtractorHubTableEngine>(aTableEngine)) {
    // The order of the table engine's extractors is kept, because a member's position becomes the
    // field number of its tokens.
    try {
        for (int32_t i = 0; i < tehceTokenExtractorHubTableEngine->tehteTokenExtractorCount(); ++i)
            tehceTokenExtractors.push_back(TqxBaseTokenExtractorCursorEngine::CreateFor(
                this, tehceTokenExtractorHubTableEngine->tehteGetTokenExtractor(i)));
    } catch (...) {
        freeFirstToLast(tehceTokenExtractors);
        throw;
    }
}

TqxTokenExtractorHubCursorEngine::~TqxTokenExtractorHubCursorEngine() {
    freeFirstToLast(tehceTokenExtractors);
}

std::unique_ptr<TqxTokenExtractorHubCursorEngine>
TqxTokenExtractorHubCursorEngine::CreateFor(TqxFulltextIndexCursorEngine* aParent,
                                            TqxTokenExtractorHubTableEngine* aTableEngine) {
    // The lookup goes by the table engine's class and returns a general extractor; the cast raises
    // when the class found is not a hub.
    return castOrRaise<TqxTokenExtractorHubCursorEngine>(
        TqxBaseTokenExtractorCursorEngine::CreateFor(aParent, aTableEngine));
}

TqxBaseTokenExtractorCursorEngine*
TqxTokenExtractorHubCursorEngine::tehceGetTokenExtractor(int32_t aPosition) const {
    return memberAt(tehceTokenExtractors, aPosition);
}

// Sets only what is to be read. The current extractor stays where the last reading left it, so
// Reset must follow before tokens are pulled.
void TqxTokenExtractorHubCursorEngine::Initialize(const uint8_t* aRecord, int64_t aRefNr,
                                                  bool aReadOrg) {
    for (auto& member : tehceTokenExtractors)
        member->Initialize(aRecord, aRefNr, aReadOrg);
}

// Calls Reset and not ResetInternal on the members, so that the filters a member may have of its
// own start again as well.
void TqxTokenExtractorHubCursorEngine::ResetInternal() {
    for (auto& member : tehceTokenExtractors)
        member->Reset();
    tehceCurrentExtractor = 0;
}

// Empties the extractors one after the other; one without tokens, such as that of a null field, is
// passed over. After the last one each further call gives an empty reference until Reset.
IqxTokenRef TqxTokenExtractorHubCursorEngine::NextTokenInternal() {
    while (tehceCurrentExtractor < int32_t(tehceTokenExtractors.size())) {
        IqxTokenRef token = tehceTokenExtractors[size_t(tehceCurrentExtractor)]->NextToken();
        if (!token) {
            ++tehceCurrentExtractor;
            continue;
        }
        // A token that already carries the right field goes on as it is, as those of a field
        // extractor at position 0 do. One from position 2 arrives with field 0 and is made anew
        // with field 2, keeping its text and distance.
        if (token->GetField() == tehceCurrentExtractor)
            return token;
        TqxWideString text;
        token->GetToken(text);
        return TqxToken::Make(std::move(text), token->GetDistance(),
                              int16_t(tehceCurrentExtractor));
    }
    return {};
}

// ---- the field extractor ----------------------------------------------------------------------

TqxFieldTokenExtractorCursorEngine::TqxFieldTokenExtractorCursorEngine(
    TqxFulltextIndexCursorEngine* aParent, TqxTokenExtractorHubCursorEngine* aHub,
    TqxBaseTokenExtractorTableEngine* aTableEngine)
    : TqxBaseTokenExtractorCursorEngine(aParent, aHub, aTableEngine),
      fteceFieldTokenExtractorTableEngine(
          castOrRaise<TqxFieldTokenExtractorTableEngine>(aTableEngine)) {
    // Field, code page and conversion are settled once here, so that reading a record needs no
    // further look at the field's type. Without a field the constructor stops before the
    // conversion is chosen.
    TqxFieldTokenExtractorDescriptor& descriptor =
        *fteceFieldTokenExtractorTableEngine->fteteFieldTokenExtractorDescriptor;
    fteceFieldsDescriptor = descriptor.FindRelated<TqxFieldsDescriptor>();
    fteceField = descriptor.Field();
    if (fteceField == nullptr)
        return;
    const TqxLocaleDescriptor* locale = fteceField->UsedLocaleDescriptor();
    // Code page 0 stands for a field without a locale; fteceBytesToken then widens the bytes
    // instead of converting them.
    fteceCodepage = locale != nullptr ? locale->StorageCodePage() : 0;
    switch (fteceField->Type()) {
    case qxtShortString:
        fteceFieldToToken = &TqxFieldTokenExtractorCursorEngine::fteceShortStringConvert;
        break;
    case qxtNullString:
        fteceFieldToToken = &TqxFieldTokenExtractorCursorEngine::fteceNullStringConvert;
        break;
    case qxtWideString:
        fteceFieldToToken = &TqxFieldTokenExtractorCursorEngine::fteceWideStringConvert;
        break;
    case qxtBlobMemo:
        fteceFieldToToken = &TqxFieldTokenExtractorCursorEngine::fteceBlobMemoConvert;
        break;
    case qxtBlobWideMemo:
        fteceFieldToToken = &TqxFieldTokenExtractorCursorEngine::fteceBlobWideMemoConvert;
        break;
    // For other field types no conversion is chosen. NextTokenInternal tests for that and gives no
    // token.
    default:
        break;
    }
}

// Keeps the pointer, not a copy of the record, and does not touch fteceUsed: a new record alone
// does not start a new reading.
void TqxFieldTokenExtractorCursorEngine::Initialize(const uint8_t* aRecord, int64_t,
                                                    bool aReadOrg) {
    fteceRecord = aRecord;
    fteceReadOrg = aReadOrg;
}

// Gives the whole text of the field as one token, once per reading; cutting it into words is the
// work of the filters.
IqxTokenRef TqxFieldTokenExtractorCursorEngine::NextTokenInternal() {
    if (fteceUsed || fteceFieldToToken == nullptr || fteceRecord == nullptr)
        return {};
    // Set before the field is looked at, so that a null or empty field also counts as read and is
    // not converted again at the next call.
    fteceUsed = true;
    if (fteceFieldsDescriptor->IsRecordFieldNull(fteceField->Number(), fteceRecord))
        return {};
    return (this->*fteceFieldToToken)();
}

// No bytes or no characters give no token, so that an empty text does not count as a word. With
// code page 0 each byte becomes one character, which is why the text gets the size of the bytes
// beforehand.
IqxTokenRef TqxFieldTokenExtractorCursorEngine::fteceBytesToken(std::string_view aBytes) {
    if (aBytes.empty())
        return {};
    TqxWideString text;
    if (fteceCodepage != 0) {
        qxStringToWideString(aBytes, fteceCodepage, text);
    } else {
        text.resize(aBytes.size());
        qxBytesToWideChars(reinterpret_cast<const uint8_t*>(aBytes.data()), text.data(),
                           aBytes.size());
    }
    if (text.empty())
        return {};
    return TqxToken::Make(std::move(text), 0, 0);
}

// The first byte holds the length and the characters follow it. In a field of 21 bytes at most 20
// can be text: a length byte of 5 gives 5 characters, one of 200 is cut to 20.
IqxTokenRef TqxFieldTokenExtractorCursorEngine::fteceShortStringConvert() {
    const uint8_t* data = fteceRecord + fteceField->Offset();
    // The length byte is bounded by the field's own bytes.
    const size_t length =
        std::min<size_t>(data[0], size_t(std::max(fteceField->Length() - 1, 0)));
    return fteceBytesToken(std::string_view(reinterpret_cast<const char*>(data + 1), length));
}

IqxTokenRef TqxFieldTokenExtractorCursorEngine::fteceNullStringConvert() {
    const char* data = reinterpret_cast<const char*>(fteceRecord + fteceField->Offset());
    const size_t size = size_t(std::max(fteceField->Length(), 0));
    // The text ends at the zero byte or, when it fills the field, at the field's end, so reading
    // does not run into the next field.
    return fteceBytesToken(std::string_view(data, strnlen(data, size)));
}

IqxTokenRef TqxFieldTokenExtractorCursorEngine::fteceWideStringConvert() {
    const uint8_t* data = fteceRecord + fteceField->Offset();
    // The field's length is in bytes and a character takes two: 22 bytes give at most 11 units. A
    // zero unit ends the text earlier.
    const size_t units = size_t(std::max(fteceField->Length(), 0)) / 2;
    TqxWideString text;
    for (size_t i = 0; i < units; ++i) {
        const char16_t unit = char16_t(qxGetLE16(data + 2 * i));
        if (unit == 0)
            break;
        text.push_back(unit);
    }
    if (text.empty())
        return {};
    return TqxToken::Make(std::move(text), 0, 0);
}

// False means there is no BLOB, either because the field is null or because its number is 0. True
// with aBytes unchanged means an empty BLOB, so callers pass an empty string. A BLOB that cannot
// be read raises the cursor's code.
bool TqxFieldTokenExtractorCursorEngine::fteceReadBlob(std::string& aBytes) {
    uint8_t number[8] = {};
    bool isNull = true;
    fteceFieldsDescriptor->GetRecordField(fteceField->Number(), fteceRecord, isNull, number);
    const int64_t blobNr = int64_t(qxGetLE64(number));
    if (isNull || blobNr == 0)
        return false;
    TqxFulltextCursorEngine& engine =
        *btsceParentFulltextIndexCursorEngine->ficeParentFulltextCursorEngine;
    const bool wide = fteceField->Type() == qxtBlobWideMemo;
    uint32_t code = 0;
    // Enter and leave must pair on both ways out, which is why the exception is caught and passed
    // on. The code is raised only after the leave.
    TimeoutNestEnter();
    try {
        uint32_t length = 0;
        code = engine.ftceBlobGetLength(fteceField->Number(), blobNr, length, fteceReadOrg);
        // Only whole two-byte units are read: of 7 bytes the last is dropped and 6 are used. A
        // BLOB of 1 byte thus counts as empty.
        if (wide)
            length = length / 2 * 2;
        if (code == 0 && length > 0) {
            // The buffer is kept from one text to the next. Without setting it back to 0, the end
            // of a longer earlier text could follow a shorter new one.
            fteceBlobBuffer.SetSize(0);
            code = engine.ftceBlobRead(fteceField->Number(), blobNr, length, fteceBlobBuffer,
                                       fteceReadOrg);
            if (code == 0)
                aBytes.assign(reinterpret_cast<const char*>(fteceBlobBuffer.Memory()),
                              std::min<size_t>(size_t(fteceBlobBuffer.Size()), length));
        }
    } catch (...) {
        TimeoutNestLeave();
        throw;
    }
    TimeoutNestLeave();
    // Words of a text that cannot be read cannot be kept in step: the change
    // fails with the cursor's code rather than leave the index behind.
    if (code != 0)
        throw EqxBaseTokenExtractorCursorEngineException(code);
    return true;
}

IqxTokenRef TqxFieldTokenExtractorCursorEngine::fteceBlobMemoConvert() {
    std::string bytes;
    if (!fteceReadBlob(bytes))
        return {};
    return fteceBytesToken(bytes);
}

// Six bytes give three units. Unlike a wide string field, the text does not end at a zero unit:
// the length of the BLOB alone decides.
IqxTokenRef TqxFieldTokenExtractorCursorEngine::fteceBlobWideMemoConvert() {
    std::string bytes;
    if (!fteceReadBlob(bytes) || bytes.size() < 2)
        return {};
    TqxWideString text(bytes.size() / 2);
    for (size_t i = 0; i < text.size(); ++i)
        text[i] = char16_t(qxGetLE16(reinterpret_cast<const uint8_t*>(bytes.data()) + 2 * i));
    return TqxToken::Make(std::move(text), 0, 0);
}

// ---- filters ------------------------------------------------------------------------------------

std::unique_ptr<TqxBaseTokenFilterCursorEngine>
TqxBaseTokenFilterCursorEngine::CreateFor(TqxFulltextIndexCursorEngine* aParent,
                                          TqxBaseTokenSourceCursorEngine* aSource,
                                          TqxBaseTokenFilterTableEngine* aTableEngine) {
    const auto& cls = cursorEngineClassFor<TqxBaseTokenFilterCursorEngine,
                                           EqxBaseTokenFilterCursorEngineException>(*aTableEngine);
    return cls.Create(aParent, nullptr, aSource, aTableEngine);
}

std::unique_ptr<TqxBaseTokenFilterCursorEngine>
TqxBaseTokenFilterCursorEngine::CreateFor(TqxTokenFilterHubCursorEngine* aParent,
                                          TqxBaseTokenSourceCursorEngine* aSource,
                                          TqxBaseTokenFilterTableEngine* aTableEngine) {
    const auto& cls = cursorEngineClassFor<TqxBaseTokenFilterCursorEngine,
                                           EqxBaseTokenFilterCursorEngineException>(*aTableEngine);
    return cls.Create(aParent->btsceParentFulltextIndexCursorEngine, aParent, aSource,
                      aTableEngine);
}

// Hands the call on to the source, so that it reaches the extractor at the start of the chain. A
// filter that keeps something between tokens must drop it and then call this, as the separator
// filters do.
void TqxBaseTokenFilterCursorEngine::Reset() {
    btfceTokenSource->Reset();
}

TqxTokenFilterHubCursorEngine::TqxTokenFilterHubCursorEngine(
    TqxFulltextIndexCursorEngine* aParent, TqxTokenFilterHubCursorEngine* aHub,
    TqxBaseTokenSourceCursorEngine* aSource, TqxBaseTokenFilterTableEngine* aTableEngine)
    : TqxBaseTokenFilterCursorEngine(aParent, aHub, aSource, aTableEngine),
      tfhceTokenFilterHubTableEngine(castOrRaise<TqxTokenFilterHubTableEngine>(aTableEngine)),
      tfhceTokenSource(aSource) {
    // Strings the filters together: the first reads aSource and each later one the filter before
    // it. With two filters a token runs from aSource through filter 0 and filter 1, and
    // tfhceTokenSource ends up as filter 1. A hub without filters keeps aSource there and so
    // passes tokens on unchanged.
    try {
        for (int32_t i = 0; i < tfhceTokenFilterHubTableEngine->tfhteTokenFilterCount(); ++i) {
            tfhceTokenFilters.push_back(TqxBaseTokenFilterCursorEngine::CreateFor(
                this, tfhceTokenSource, tfhceTokenFilterHubTableEngine->tfhteGetTokenFilter(i)));
            tfhceTokenSource = tfhceTokenFilters.back().get();
        }
    } catch (...) {
        freeFirstToLast(tfhceTokenFilters);
        throw;
    }
}

TqxTokenFilterHubCursorEngine::~TqxTokenFilterHubCursorEngine() {
    freeFirstToLast(tfhceTokenFilters);
}

std::unique_ptr<TqxTokenFilterHubCursorEngine>
TqxTokenFilterHubCursorEngine::CreateFor(TqxFulltextIndexCursorEngine* aParent,
                                         TqxBaseTokenSourceCursorEngine* aSource,
                                         TqxTokenFilterHubTableEngine* aTableEngine) {
    return castOrRaise<TqxTokenFilterHubCursorEngine>(
        TqxBaseTokenFilterCursorEngine::CreateFor(aParent, aSource, aTableEngine));
}

// Starts at the last filter, which hands the call up through the others. Going straight to the
// first source would skip whatever the filters still hold.
void TqxTokenFilterHubCursorEngine::Reset() {
    tfhceTokenSource->Reset();
}

IqxTokenRef TqxTokenFilterHubCursorEngine::NextToken() {
    return tfhceTokenSource->NextToken();
}

TqxBaseTokenFilterCursorEngine*
TqxTokenFilterHubCursorEngine::tfhceGetTokenFilter(int32_t aPosition) const {
    return memberAt(tfhceTokenFilters, aPosition);
}

TqxBaseSeparatorTokenFilterCursorEngine::TqxBaseSeparatorTokenFilterCursorEngine(
    TqxFulltextIndexCursorEngine* aParent, TqxTokenFilterHubCursorEngine* aHub,
    TqxBaseTokenSourceCursorEngine* aSource, TqxBaseTokenFilterTableEngine* aTableEngine)
    : TqxBaseTokenFilterCursorEngine(aParent, aHub, aSource, aTableEngine),
      bstfceSeparatorDistance(castOrRaise<TqxBaseSeparatorTokenFilterDescriptor>(
                                  aTableEngine->btfteTokenFilterDescriptor)
                                  ->SeparatorDistance()) {}

// Drops the text that was being split. Otherwise the next word would still come from the record
// read before. The next distance needs no reset, as each new input sets it.
void TqxBaseSeparatorTokenFilterCursorEngine::Reset() {
    bstfceInputToken.Reset();
    bstfceInputText.clear();
    bstfceInputPos = 0;
    TqxBaseTokenFilterCursorEngine::Reset();
}

// Gives the next word of the input text and keeps the place between calls, so one input token can
// yield many words. With a separator distance of 5, "ab, cd" at distance 0, split at comma and
// space, gives "ab" with distance 0 and then "cd" with distance 5; a run of separators counts
// once, however long it is.
IqxTokenRef TqxBaseSeparatorTokenFilterCursorEngine::NextToken() {
    IqxTokenRef result;
    // Goes round again when an input has no word left, for instance because it ends in separators
    // or consists of nothing else, so the caller sees the end only when the source has no more
    // tokens.
    while (!result) {
        if (!bstfceInputToken) {
            bstfceInputToken = btfceTokenSource->NextToken();
            bstfceInputPos = 0;
            if (!bstfceInputToken)
                return {};
            // The first word takes over the distance of its input token. What separators at the
            // end of the text before had set is replaced here.
            bstfceNextDistance = bstfceInputToken->GetDistance();
            bstfceInputToken->GetToken(bstfceInputText);
        }
        const int32_t length = int32_t(bstfceInputText.size());
        const int32_t skipFrom = bstfceInputPos;
        while (bstfceInputPos < length && IsSeparator(bstfceInputText[size_t(bstfceInputPos)]))
            ++bstfceInputPos;
        // Separators can only raise the distance. This applies at the start of a text too: " ab"
        // at distance 0 gives "ab" the separator distance if that is greater.
        if (bstfceInputPos > skipFrom)
            bstfceNextDistance = std::max(bstfceNextDistance, bstfceSeparatorDistance);
        const int32_t wordStart = bstfceInputPos;
        while (bstfceInputPos < length && !IsSeparator(bstfceInputText[size_t(bstfceInputPos)]))
            ++bstfceInputPos;
        // No separator in the whole text: the input token itself goes on, with its own distance
        // and field, and no copy is made. Later words of a text do not come here, as they start
        // after position 0.
        if (wordStart == 0 && bstfceInputPos >= length) {
            result = std::move(bstfceInputToken);
            bstfceInputToken.Reset();
            break;
        }
        // The word keeps the field of the token it was cut from. At the end of a text that closes
        // with separators there is nothing to cut, and no empty token is made.
        if (wordStart < bstfceInputPos)
            result = TqxToken::Make(TqxWideString(bstfceInputText.begin() + wordStart,
                                                  bstfceInputText.begin() + bstfceInputPos),
                                    bstfceNextDistance, bstfceInputToken->GetField());
        // A text used up makes the next call fetch a new one. Otherwise the reading stopped at a
        // separator, and 1 is the least distance for the word that follows; the separator skipped
        // next may raise it.
        if (bstfceInputPos >= length)
            bstfceInputToken.Reset();
        else
            bstfceNextDistance = 1;
    }
    return result;
}

// The filter's settings come from the descriptor of its table engine; a descriptor of another
// class raises here, when the filter is made, and not while a record is read.
TqxWideCharSeparatorTokenFilterCursorEngine::TqxWideCharSeparatorTokenFilterCursorEngine(
    TqxFulltextIndexCursorEngine* aParent, TqxTokenFilterHubCursorEngine* aHub,
    TqxBaseTokenSourceCursorEngine* aSource, TqxBaseTokenFilterTableEngine* aTableEngine)
    : TqxBaseSeparatorTokenFilterCursorEngine(aParent, aHub, aSource, aTableEngine),
      wcstfceSeparatorChar(castOrRaise<TqxWideCharSeparatorTokenFilterDescriptor>(
                               aTableEngine->btfteTokenFilterDescriptor)
                               ->SeparatorChar()) {}

TqxCategorySeparatorTokenFilterCursorEngine::TqxCategorySeparatorTokenFilterCursorEngine(
    TqxFulltextIndexCursorEngine* aParent, TqxTokenFilterHubCursorEngine* aHub,
    TqxBaseTokenSourceCursorEngine* aSource, TqxBaseTokenFilterTableEngine* aTableEngine)
    : TqxBaseSeparatorTokenFilterCursorEngine(aParent, aHub, aSource, aTableEngine),
      cstfceSeparatorCategories(castOrRaise<TqxCategorySeparatorTokenFilterDescriptor>(
                                    aTableEngine->btfteTokenFilterDescriptor)
                                    ->SeparatorCategories()) {}

// Works out for a page of 256 UTF-16 units which are separators, so that the category table is
// asked once per unit and not for each character of each text. aPage must be below 256, being the
// high byte of a unit.
void TqxCategorySeparatorTokenFilterCursorEngine::LearnPage(size_t aPage) const {
    const TqxCharacterCategoryTable& table = qxCharacterCategoryTable();
    // The tables are made at the first page learnt: 1024 words with one bit per unit, and 4 words
    // with one bit per page. Both start at zero, which the loop below needs, as it only sets bits.
    if (cstfceKnownPages.empty()) {
        cstfceSeparatorBits.assign(65536 / 64, 0);
        cstfceKnownPages.assign(256 / 64, 0);
    }
    // Page 32 covers units 8192 to 8447, which are words 128 to 131 of the bits. Unit 8211 is bit
    // 19 of word 128.
    for (size_t unit = aPage * 256; unit < (aPage + 1) * 256; ++unit)
        if (table.CharInCategories(char16_t(unit), cstfceSeparatorCategories))
            cstfceSeparatorBits[unit / 64] |= uint64_t(1) << (unit % 64);
    // The page is marked as known after its bits are complete; until then a zero bit does not mean
    // that the unit is no separator.
    cstfceKnownPages[aPage / 64] |= uint64_t(1) << (aPage % 64);
}

// Changes only the text of a token. Distance and field are carried over, so the word keeps its
// place, and without a transformer the tokens pass through unchanged.
IqxTokenRef TqxTransformerTokenFilterCursorEngine::NextToken() {
    IqxTokenRef token = btfceTokenSource->NextToken();
    if (!token || !ttfceTransformer)
        return token;
    // The input is read into a buffer kept from token to token.
    token->GetToken(ttfceText);
    TqxWideString transformed;
    ttfceTransformer->Transform(ttfceText, transformed);
    // A text the transformer leaves as it is (a word in lower case already
    // before the lower-case filter) goes on in its own token.
    if (transformed == ttfceText)
        return token;
    return TqxToken::Make(std::move(transformed), token->GetDistance(), token->GetField());
}

TqxBaseLocaleMappingTokenFilterCursorEngine::TqxBaseLocaleMappingTokenFilterCursorEngine(
    TqxFulltextIndexCursorEngine* aParent, TqxTokenFilterHubCursorEngine* aHub,
    TqxBaseTokenSourceCursorEngine* aSource, TqxBaseTokenFilterTableEngine* aTableEngine)
    : TqxTransformerTokenFilterCursorEngine(aParent, aHub, aSource, aTableEngine) {
    auto* descriptor = castOrRaise<TqxBaseLocaleMappingTokenFilterDescriptor>(
        aTableEngine->btfteTokenFilterDescriptor);
    // Without a locale descriptor the transformer is made with locale 0 and the descriptor's
    // flags.
    const TqxLocaleDescriptor* locale = descriptor->UsedLocaleDescriptor();
    ttfceTransformer = IqxWideStringTransformerRef(
        TqxInterfacedObject::Create<TqxWideStringLocaleMappingTransformer>(
            locale != nullptr ? locale->Locale() : 0u, descriptor->Flags()));
}

TqxBaseFoldStringTokenFilterCursorEngine::TqxBaseFoldStringTokenFilterCursorEngine(
    TqxFulltextIndexCursorEngine* aParent, TqxTokenFilterHubCursorEngine* aHub,
    TqxBaseTokenSourceCursorEngine* aSource, TqxBaseTokenFilterTableEngine* aTableEngine)
    : TqxTransformerTokenFilterCursorEngine(aParent, aHub, aSource, aTableEngine) {
    auto* descriptor = castOrRaise<TqxBaseFoldStringTokenFilterDescriptor>(
        aTableEngine->btfteTokenFilterDescriptor);
    // Putting the transformer into the base class's field is all a fold filter has to do; the
    // shared NextToken applies it. The locale mapping filters work in the same way.
    ttfceTransformer = IqxWideStringTransformerRef(
        TqxInterfacedObject::Create<TqxWideStringFoldStringTransformer>(descriptor->Flags()));
}

// ---- token indices ------------------------------------------------------------------------------

TqxBaseTokenIndexCursorEngine::TqxBaseTokenIndexCursorEngine(
    TqxFulltextIndexCursorEngine* aParent, TqxBaseTokenIndexCursorEngine* aHub,
    TqxBaseTokenSourceCursorEngine* aOldSource, TqxBaseTokenSourceCursorEngine* aNewSource,
    TqxBaseTokenIndexTableEngine* aTableEngine)
    : bticeParentFulltextIndexCursorEngine(aParent), bticeParentTokenIndexHubCursorEngine(aHub),
      bticeTokenIndexTableEngine(aTableEngine), bticeTokenSourceOld(aOldSource),
      bticeTokenSourceNew(aNewSource) {
    // Without filters of its own the index reads the two sources it was given.
    if (aTableEngine == nullptr || !aTableEngine->btiteTokenFilterHub)
        return;
    // The index's own filters come twice, one hub for each record state, because a filter keeps
    // its place in a text between calls.
    bticeTokenFilterHubOld = TqxTokenFilterHubCursorEngine::CreateFor(
        aParent, aOldSource, aTableEngine->btiteTokenFilterHub.get());
    bticeTokenFilterHubNew = TqxTokenFilterHubCursorEngine::CreateFor(
        aParent, aNewSource, aTableEngine->btiteTokenFilterHub.get());
    // From here on the index reads through its own filters. The switch comes after both hubs are
    // made on the original sources, and it affects only this index: others on the same sources
    // still see the words unfiltered by it.
    bticeTokenSourceOld = bticeTokenFilterHubOld.get();
    bticeTokenSourceNew = bticeTokenFilterHubNew.get();
}

TqxBaseTokenIndexCursorEngine::~TqxBaseTokenIndexCursorEngine() {
    bticeTokenFilterHubNew.reset();
    bticeTokenFilterHubOld.reset();
}

std::unique_ptr<TqxBaseTokenIndexCursorEngine>
TqxBaseTokenIndexCursorEngine::CreateFor(TqxFulltextIndexCursorEngine* aParent,
                                         TqxBaseTokenSourceCursorEngine* aOldSource,
                                         TqxBaseTokenSourceCursorEngine* aNewSource,
                                         TqxBaseTokenIndexTableEngine* aTableEngine) {
    const auto& cls = cursorEngineClassFor<TqxBaseTokenIndexCursorEngine,
                                           EqxBaseTokenIndexCursorEngineException>(*aTableEngine);
    return cls.Create(aParent, nullptr, aOldSource, aNewSource, aTableEngine);
}

// For a member of a token index hub: it gets the hub as its parent and takes the index engine from
// it, while the caller decides which sources it reads.
std::unique_ptr<TqxBaseTokenIndexCursorEngine>
TqxBaseTokenIndexCursorEngine::CreateFor(TqxBaseTokenIndexCursorEngine* aHub,
                                         TqxBaseTokenSourceCursorEngine* aOldSource,
                                         TqxBaseTokenSourceCursorEngine* aNewSource,
                                         TqxBaseTokenIndexTableEngine* aTableEngine) {
    const auto& cls = cursorEngineClassFor<TqxBaseTokenIndexCursorEngine,
                                           EqxBaseTokenIndexCursorEngineException>(*aTableEngine);
    return cls.Create(aHub->bticeParentFulltextIndexCursorEngine, aHub, aOldSource, aNewSource,
                      aTableEngine);
}

// The answer of an index class that cannot be updated. It comes as a code and not as an exception,
// so it ends the loop in the cursor engine's UpdateIndex and reaches the caller as its result.
uint32_t TqxBaseTokenIndexCursorEngine::bticeUpdateIndex(TqxBaseTransaction*, const uint8_t*,
                                                         int64_t, const uint8_t*, int64_t) {
    return EqxBaseException::qxSetMessage(qxeCapabilityNotSupported,
                                          "bticeUpdateIndex is not supported by %s",
                                          ClassName());
}

// A single index has no members, so each position is out of range here. A hub must override this
// for ficeGetTokenIndex to reach its members.
TqxBaseTokenIndexCursorEngine*
TqxBaseTokenIndexCursorEngine::bticeGetTokenIndex(int32_t aPosition) const {
    throw EListError(qxSListIndexError, aPosition);
}

// These are the index's own filters, not those of the full-text index; without them the answer is
// nullptr for each position.
TqxBaseTokenFilterCursorEngine*
TqxBaseTokenIndexCursorEngine::bticeGetTokenFilterOld(int32_t aPosition) const {
    if (!bticeTokenFilterHubOld)
        return nullptr;
    if (aPosition == -1)
        return bticeTokenFilterHubOld.get();
    return bticeTokenFilterHubOld->tfhceGetTokenFilter(aPosition);
}

TqxBaseTokenFilterCursorEngine*
TqxBaseTokenIndexCursorEngine::bticeGetTokenFilterNew(int32_t aPosition) const {
    if (!bticeTokenFilterHubNew)
        return nullptr;
    if (aPosition == -1)
        return bticeTokenFilterHubNew.get();
    return bticeTokenFilterHubNew->tfhceGetTokenFilter(aPosition);
}

// The old hub can answer for both, since the two are made together from the same table engine or
// not at all.
int32_t TqxBaseTokenIndexCursorEngine::bticeTokenFilterCount() const {
    return bticeTokenFilterHubOld ? bticeTokenFilterHubOld->tfhceTokenFilterCount() : 0;
}

// ---- registration ---------------------------------------------------------------------------------

namespace {

// Guards the flag below and keeps registering and unregistering from running into each other.
std::mutex gCursorEnginesMutex;
bool gCursorEnginesRegistered = false;

// A cursor engine class must stand in this list to be registered by the function below, and the
// same list serves for unregistering, so the two cannot differ.
const TqxClass* const kCursorEngineClasses[] = {
    &TqxFulltextCursorEngine::StaticClass(),
    &TqxFulltextIndexCursorEngine::StaticClass(),
    &TqxTokenExtractorHubCursorEngine::StaticClass(),
    &TqxFieldTokenExtractorCursorEngine::StaticClass(),
    &TqxTokenFilterHubCursorEngine::StaticClass(),
    &TqxWideCharSeparatorTokenFilterCursorEngine::StaticClass(),
    &TqxCategorySeparatorTokenFilterCursorEngine::StaticClass(),
    &TqxLowercaseLocaleMappingTokenFilterCursorEngine::StaticClass(),
    &TqxUppercaseLocaleMappingTokenFilterCursorEngine::StaticClass(),
    &TqxCustomLocaleMappingTokenFilterCursorEngine::StaticClass(),
    &TqxPreComposeFoldStringTokenFilterCursorEngine::StaticClass(),
    &TqxDecomposeFoldStringTokenFilterCursorEngine::StaticClass(),
    &TqxCustomFoldStringTokenFilterCursorEngine::StaticClass(),
    &TqxTokenIndexHubCursorEngine::StaticClass(),
    &TqxBitArrayTokenIndexCursorEngine::StaticClass(),
    &TqxMainIndexTokenIndexCursorEngine::StaticClass(),
};

} // namespace

void qxRegisterFulltextCursorEngines() {
    std::lock_guard<std::mutex> lock(gCursorEnginesMutex);
    if (gCursorEnginesRegistered)
        return;
    for (const TqxClass* cls : kCursorEngineClasses)
        TqxRegisterableClasses::Register(*cls);
    // Set only after the whole list has been registered. A second call finds it and does nothing,
    // so callers need not know whether another came first.
    gCursorEnginesRegistered = true;
}

void qxUnregisterFulltextCursorEngines() {
    std::lock_guard<std::mutex> lock(gCursorEnginesMutex);
    if (!gCursorEnginesRegistered)
        return;
    // Goes through the list backwards, the reverse of registering. Clearing the flag afterwards
    // allows a later registration to do its work again.
    for (size_t i = std::size(kCursorEngineClasses); i-- > 0;)
        TqxRegisterableClasses::Unregister(*kCursorEngineClasses[i]);
    gCursorEnginesRegistered = false;
}
