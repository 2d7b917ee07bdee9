/*
 * Parses SQL scripts in two passes over one token list. Parse walks the grammar table and records
 * each decision (alternative taken, option present, another list item) as an integer in FCodes.
 * Compile then reads those integers back through NextCode and builds the node tree, moving
 * TokenPtr by fixed counts without looking at token types again. The two passes therefore have to
 * agree exactly on codes and tokens, and Compile needs a Parse that returned true. Rules that
 * would be tried repeatedly at one token have their result, codes and error notes stored for
 * replay.
 */
#include "engine/sql/front/qxSQLParse.h"

#include <algorithm>
#include <array>
#include <cstdio>

#include "engine/ll/errors/qxllAssert.h"
#include "engine/ll/errors/qxllErrorCodes.h"
#include "engine/ll/text/qxllText.h"
#include "engine/sql/front/qxSQLTokenList.h"
#include "engine/sql/front/qxSQLTokenTypes.h"
#include "engine/sql/front/qxsqlBlock.h"
#include "engine/sql/front/qxsqlException.h"
#include "engine/sql/front/qxsqlNodeMemory.h"
#include "engine/sql/front/qxsqlSetPasswords.h"

namespace {

// A memo list about to take aMore items: when it must grow, what it takes
// then (the new list beside the old) counts against the statement's memory
// limit.
template <class TList>
void chargeGrowth(const TList& aList, size_t aMore) {
    // Has to run before the insertion it pays for. A list with room left costs nothing. With size
    // and capacity both 8, adding 3 charges max(16, 11) = 16 elements, and adding 20 charges 28.
    if (aList.size() + aMore > aList.capacity()) [[unlikely]]
        qxSqlChargeStatementMemory(uint64_t(std::max(aList.capacity() * 2, aList.size() + aMore)) *
                                   sizeof(typename TList::value_type));
}

// One table serves the parsers of the whole program. As a function-local static it exists by its
// first use, so registration does not depend on the order of static initialisation. Entries start
// out null, which BuildStatement reports as not implemented.
std::array<TqxSqlStatementBuilder, qxSqlStatementKindCount>& statementBuilders() {
    static std::array<TqxSqlStatementBuilder, qxSqlStatementKindCount> builders{};
    return builders;
}

// The rules that enclosing choices may try twice at the same token; their
// outcome is kept per token.
const std::array<bool, grRuleCount>& keptRules() {
    // Storing an outcome costs copies of codes and notes, so rules not flagged here simply run
    // again when they are retried.
    static const std::array<bool, grRuleCount> kept = [] {
        std::array<bool, grRuleCount> k{};
        for (TqxSqlRule rule : {grTableExp, grNonJoinTableExp, grSelect, grCondExp, grTablePrimary})
            k[rule] = true;
        return k;
    }();
    return kept;
}

// The buffers of the recognising pass are kept by the thread between
// parses (the larger of two, up to kMaxSpareBytes each), so that a parse
// writes into memory already mapped instead of faulting in fresh pages for
// every script.
constexpr size_t kMaxSpareBytes = size_t(64) << 20;

// Tag keeps apart buffers that share an element type; without it, two buffers of the same T would
// compete for a single spare.
template <int Tag, class T>
std::vector<T>& spareBuffer() {
    thread_local std::vector<T> spare;
    return spare;
}

// aBuffer emptied, with the thread's spare room when that is larger.
template <int Tag, class T>
void takeSpare(std::vector<T>& aBuffer) {
    // The swap leaves the smaller buffer behind as the spare, and clear empties the list while
    // keeping its capacity.
    std::vector<T>& spare = spareBuffer<Tag, T>();
    if (spare.capacity() > aBuffer.capacity())
        aBuffer.swap(spare);
    aBuffer.clear();
}

// aBuffer's room left to the thread when it is larger than the spare one;
// aBuffer released.
template <int Tag, class T>
void keepSpare(std::vector<T>& aBuffer) {
    std::vector<T>& spare = spareBuffer<Tag, T>();
    // For four-byte elements the limit comes to 16,777,216 entries; a larger buffer is given back
    // to the heap rather than held by the thread.
    if (aBuffer.capacity() > spare.capacity() && aBuffer.capacity() * sizeof(T) <= kMaxSpareBytes)
        aBuffer.swap(spare);
    // Swapping with an empty temporary frees the memory, which clear would not. After the swap
    // above, what is freed here is the old, smaller spare.
    std::vector<T>().swap(aBuffer);
}

// Tags for spareBuffer, one for each buffer of the pass; two buffers must not be given the same
// tag.
enum { kSpareCodes, kSpareTypes, kSpareOutcomeAt, kSpareOutcomes, kSpareOutcomeCodes, kSpareNotes };

// Raised when a code does not fit the shape a builder expects, which means that the grammar table
// and the builder disagree. It says nothing about the user's SQL.
[[noreturn]] void raiseCorruptCodes() {
    throw EqxInternalSQLException(u"Internal error: parser codes out of step");
}

} // namespace

TqxSQLParser::TqxSQLParser(TTokenList* aTokens) : TBaseParser(aTokens) {}

// Compile still reads the codes after the recognising pass is over, so after a successful Parse
// they go back to the thread only here.
TqxSQLParser::~TqxSQLParser() {
    keepSpare<kSpareCodes>(FCodes);
}

// FCodes is left out on purpose: a successful pass must keep it for Compile, and the failure paths
// return it themselves.
void TqxSQLParser::KeepPassBuffers() {
    keepSpare<kSpareTypes>(types_);
    keepSpare<kSpareOutcomeAt>(outcomeAt_);
    keepSpare<kSpareOutcomes>(outcomes_);
    keepSpare<kSpareOutcomeCodes>(outcomeCodes_);
    keepSpare<kSpareNotes>(outcomeNotes_);
}

std::u16string TqxSQLParser::GetTokenName(int32_t aType) {
    // A type outside the name table gives an empty name, so the array is not read out of bounds.
    if (aType < 0 || aType >= qxSqlTokenTypeCount)
        return {};
    return std::u16string(qxSqlTokenNames[aType]);
}

std::u16string TqxSQLParser::TokenName(int32_t aType) const {
    return GetTokenName(aType);
}

void TqxSQLParser::SetStatementBuilder(int32_t aKind, TqxSqlStatementBuilder aBuilder) {
    // BuildStatement handles the three excluded kinds before it looks at the table, so a builder
    // registered for them would never be called.
    qxAssert(aKind >= 0 && aKind < qxSqlStatementKindCount && aKind != qxSqlKindSetPasswords &&
             aKind != qxSqlKindCompoundStatement && aKind != qxSqlKindEnableDisable);
    statementBuilders()[size_t(aKind)] = aBuilder;
}

// ---- Recognising pass ------------------------------------------------------------------

bool TqxSQLParser::Parse() {
    // A script that parses needs no expected tokens: the first pass notes
    // none, and only one that fails is walked again, noting them for its
    // error. The memory both take is counted once.
    noting_ = false;
    // An exceeded memory limit leaves this call as an exception, so the second walk does not
    // happen in that case.
    if (RecognisingPass(true))
        return true;
    noting_ = true;
    return RecognisingPass(false);
}

// Returns false both for text that does not match and for exceptions other than the memory limit.
// recognised_ stays false in those cases, which makes Compile refuse to run.
bool TqxSQLParser::RecognisingPass(bool aCharge) {
    grammar_ = &qxSqlGrammar();
    takeSpare<kSpareCodes>(FCodes);
    StartPass(true);
    recognised_ = false;
    rulesRun_ = 0;
    takeSpare<kSpareTypes>(types_);
    takeSpare<kSpareOutcomeAt>(outcomeAt_);
    takeSpare<kSpareOutcomes>(outcomes_);
    takeSpare<kSpareOutcomeCodes>(outcomeCodes_);
    takeSpare<kSpareNotes>(outcomeNotes_);
    segments_.clear();
    frames_.clear();
    noteStack_.clear();
    try {
        // For 1000 tokens the charge below is 1001 * (2 + 4 + 24) = 30030 bytes. The outcome lists
        // are charged separately in RecRule, as they grow.
        const int32_t count = FTokens->Count();
        // What the pass takes for each token (its type, its outcome, about
        // six codes) counts against the statement's memory limit first.
        if (aCharge)
            qxSqlChargeStatementMemory(uint64_t(count + 1) *
                                       (sizeof(uint16_t) + sizeof(uint32_t) + 6 * sizeof(int32_t)));
        types_.resize(size_t(count) + 1);
        for (int32_t i = 0; i < count; ++i)
            types_[size_t(i)] = FTokens->GetTokenType(i);
        // Sentinel for the position after the last token: TokenPtr may equal count, and comparing
        // there must fail instead of reading past the array.
        types_[size_t(count)] = UINT16_MAX;
        // One chain head per token position, including the one after the last token; kNoOutcome
        // marks an empty chain.
        outcomeAt_.assign(size_t(count) + 1, kNoOutcome);
        // About five codes a token, written without moving the list.
        FCodes.reserve(size_t(count) * 6);
        recognised_ = Rec(grammar_->RuleItem[grScript]);
        KeepPassBuffers();
        return recognised_;
    } catch (const EqxBaseException& e) {
        // The buffers go back to the thread on the failure paths too. The codes join them, since
        // nothing will read those of an aborted pass.
        KeepPassBuffers();
        keepSpare<kSpareCodes>(FCodes);
        // A statement past its memory limit says so, not that its text is
        // wrong.
        if (e.GetErrorCode() == qxeInsufficientMemory)
            throw;
        // Other errors count as text that was not recognised, so after the first pass Parse walks
        // again to collect the expected tokens.
        return false;
    } catch (...) {
        KeepPassBuffers();
        keepSpare<kSpareCodes>(FCodes);
        return false;
    }
}

// Records that aType would have fitted at TokenPtr, both for the whole parse and for the innermost
// kept rule being run. The rule's own copy lets RecRule repeat the notes when it answers from a
// stored outcome.
void TqxSQLParser::Note(uint16_t aType) {
    if (!noting_)
        return;
    NoteExpected(aType);
    if (frames_.empty())
        return;
    TFrame& frame = frames_.back();
    // Only notes at the furthest token reached are worth reporting. If the frame holds notes for
    // token 5, one at token 7 replaces them, and a later one at token 6 is ignored.
    if (TokenPtr > frame.MaxIndex) {
        noteStack_.resize(frame.NoteStart);
        noteStack_.push_back(aType);
        frame.MaxIndex = TokenPtr;
    } else if (TokenPtr == frame.MaxIndex &&
               noteStack_.size() - frame.NoteStart < size_t(kMaxExpectedTokens)) {
        noteStack_.push_back(aType);
    }
}

// A matched token writes no code, because its place in the grammar already tells the building pass
// that it is there.
bool TqxSQLParser::ExpectToken(uint16_t aType) {
    if (types_[size_t(TokenPtr)] == aType) {
        ++TokenPtr;
        return true;
    }
    Note(aType);
    return false;
}

bool TqxSQLParser::RecListTail(int32_t aItem, int32_t aSeparator) {
    // The first item matched under a mark; each round replaces it by a mark
    // before the separator, so that a failed round goes back there.
    for (;;) {
        // Accepts the item just matched, so that a failure later in the list can no longer undo
        // it.
        DropMark();
        PushCode2();
        const int32_t start = TokenPtr;
        // The separator and the item after it stand or fall together: when no item follows, going
        // back to the mark gives the separator back to whatever comes after the list. AddCode(1)
        // announces the item, and the progress test keeps the loop finite.
        if (Rec(aSeparator) && AddCode(1) && Rec(aItem) && TokenPtr > start)
            continue;
        // The 2 written for the failed round becomes 0 and a second 0 follows, the closing pair
        // ReadListCode checks for. A list "x, y" of plain tokens leaves 1, 2, 1, 0, 0.
        PopCode0();
        TrimSegments();
        AddCode(0);
        return true;
    }
}

// Tries one grammar item at TokenPtr. On success the tokens are passed and the decisions are in
// FCodes; on failure both positions are back where they were, which is what lets a caller try
// something else. Skip reads the same codes, so a change to what one kind writes has to be made in
// both.
bool TqxSQLParser::Rec(int32_t aItem) {
    const TqxSqlGrammarItem& item = grammar_->Items[size_t(aItem)];
    // An item that cannot start with this token fails here without trying
    // anything, noting what trying would have noted.
    if (FShortcuts && !item.Nullable) {
        // Nullable items are excluded because they can succeed without a token and still have to
        // write their 0. The end sentinel lies outside the First table and is looked up as
        // qxSqlNoTokenType.
        const uint16_t type = types_[size_t(TokenPtr)];
        if (!item.First[type < qxSqlTokenTypeCount ? type : qxSqlNoTokenType]) {
            if (noting_)
                for (uint16_t note : item.FailNotes)
                    Note(note);
            return false;
        }
    }
    switch (item.Kind) {
    case TqxSqlItemKind::Token:
        return ExpectToken(uint16_t(item.Value));
    case TqxSqlItemKind::Identifier: {
        const uint16_t type = types_[size_t(TokenPtr)];
        if (type == tkIdentifier) {
            ++TokenPtr;
            return true;
        }
        // Noted before the keyword test, so an identifier is listed as expected here even when a
        // non-reserved keyword is accepted in its place.
        Note(tkIdentifier);
        if (type >= tkFirstNonReservedKeyword && type <= tkLastKeyword) {
            ++TokenPtr;
            return true;
        }
        return false;
    }
    case TqxSqlItemKind::Rule:
        return RecRule(item.Value);
    case TqxSqlItemKind::Sequence: {
        // A sequence writes no code of its own; the mark is there to undo the parts already
        // matched when a later one fails.
        PushMark();
        bool ok = true;
        for (int32_t part : item.Parts)
            if (!(ok = Rec(part)))
                break;
        LeaveRule(ok);
        if (!ok)
            TrimSegments();
        return ok;
    }
    case TqxSqlItemKind::Choice: {
        // The code is the index of the alternative, starting at 0 and overwritten on each retry,
        // so a match on the third leaves 2. The first alternative that matches wins, which makes
        // their order in the grammar significant.
        PushCode0();
        for (size_t k = 0; k < item.Parts.size(); ++k) {
            if (k > 0) {
                RetryCode(int32_t(k));
                TrimSegments();
            }
            if (Rec(item.Parts[k])) {
                DropMark();
                return true;
            }
        }
        PopMark();
        TrimSegments();
        return false;
    }
    case TqxSqlItemKind::Optional:
        // Writes 1 in the hope that the part is present. If it is not, the 1 is replaced by 0 and
        // the item still succeeds.
        PushCode1();
        if (Rec(item.Parts[0])) {
            DropMark();
        } else {
            PopCode0();
            TrimSegments();
        }
        return true;
    case TqxSqlItemKind::Repeat:
    case TqxSqlItemKind::Repeat1: {
        // True while a Repeat1 still owes its one required round; a plain Repeat starts with the
        // debt settled and may match nothing.
        bool first = item.Kind == TqxSqlItemKind::Repeat1;
        for (;;) {
            PushCode1();
            const int32_t start = TokenPtr;
            // A round that matched nothing would repeat for ever: it counts
            // as the end of the repetition.
            if (Rec(item.Parts[0]) && TokenPtr > start) {
                DropMark();
                first = false;
                continue;
            }
            // Without a single round the Repeat1 fails and its code is removed. Otherwise the 1 of
            // the failed round becomes the closing 0, so two rounds read 1, 1, 0 around the codes
            // of their parts.
            if (first) {
                PopMark();
                TrimSegments();
                return false;
            }
            PopCode0();
            TrimSegments();
            return true;
        }
    }
    case TqxSqlItemKind::List:
        // Unlike OptList below, a List with no first item fails and leaves no code behind.
        PushCode1();
        if (!Rec(item.Parts[0])) {
            PopMark();
            TrimSegments();
            return false;
        }
        return RecListTail(item.Parts[0], item.Parts[1]);
    case TqxSqlItemKind::OptList:
        PushCode1();
        if (!Rec(item.Parts[0])) {
            // The empty list is a single 0, not the pair that ends a list with items.
            PopCode0();
            TrimSegments();
            return true;
        }
        return RecListTail(item.Parts[0], item.Parts[1]);
    }
    return false;
}

// Drops segments whose codes have just been cut away. It has to follow each cut before new codes
// are written: once the list had grown past End again, a stale segment would look valid and
// RecRule would store a reference to the wrong outcome.
void TqxSQLParser::TrimSegments() {
    while (!segments_.empty() && segments_.back().End > CodePtr)
        segments_.pop_back();
}

// Writes the stored codes of an outcome as if its rule had run again. A negative entry refers to
// another outcome: -4 stands for -(-4 + 1) = 3. Such references point to outcomes stored earlier,
// so the recursion ends.
void TqxSQLParser::ReplayCodes(uint32_t aOutcome) {
    const TOutcome& outcome = outcomes_[aOutcome];
    const int32_t* code = outcomeCodes_.data() + outcome.CodeStart;
    for (const int32_t* end = code + outcome.CodeCount; code != end; ++code) {
        if (*code >= 0)
            AddCode(*code);
        else
            ReplayCodes(uint32_t(-(*code + 1)));
    }
}

// Runs a rule or answers from the stored outcome of an earlier try at the same token. A hit has to
// leave the same codes, token position and notes as a real run, since callers cannot tell the two
// apart.
bool TqxSQLParser::RecRule(int32_t aRule) {
    const int32_t body = grammar_->RuleItem[aRule];
    if (!FShortcuts || !keptRules()[size_t(aRule)]) {
        ++rulesRun_;
        return Rec(body);
    }
    const size_t at = size_t(TokenPtr);
    // Outcomes at one token are chained through Next, with an entry for each kept rule already
    // finished there.
    uint32_t found = outcomeAt_[at];
    while (found != kNoOutcome && outcomes_[found].Rule != aRule)
        found = outcomes_[found].Next;
    if (found != kNoOutcome) {
        const TOutcome outcome = outcomes_[found];
        // Note records at the current TokenPtr, so the pointer moves to where the stored notes
        // belong and back again. A negative NoteIndex means the rule noted nothing, as in a pass
        // without noting.
        if (outcome.NoteIndex >= 0) {
            const int32_t at = TokenPtr;
            TokenPtr = outcome.NoteIndex;
            for (uint32_t i = 0; i < outcome.NoteCount; ++i)
                Note(outcomeNotes_[outcome.NoteStart + i]);
            TokenPtr = at;
        }
        // A failure is stored as EndToken -1 and is answered without trying the rule again.
        if (outcome.EndToken < 0)
            return false;
        const int32_t start = CodePtr;
        ReplayCodes(found);
        // Segments are read only when an enclosing kept rule stores its own codes, so outside such
        // a rule none is recorded.
        if (!frames_.empty())
            segments_.push_back({start, CodePtr, found});
        TokenPtr = outcome.EndToken;
        return true;
    }

    ++rulesRun_;
    const int32_t startCode = CodePtr;
    // The rule's notes start at the present top of the stack. A MaxIndex of -1 lets even a note at
    // token 0 count as further on.
    frames_.push_back({-1, noteStack_.size()});
    const bool ok = Rec(body);
    const TFrame frame = frames_.back();
    frames_.pop_back();

    // Taken after the body has run: outcomes of rules inside it come first and have lower indexes.
    const auto index = uint32_t(outcomes_.size());
    // The chain head is also read after the body, because an inner kept rule may have added its
    // outcome at this same token.
    TOutcome outcome{aRule,
                     outcomeAt_[at],
                     ok ? TokenPtr : -1,
                     uint32_t(outcomeCodes_.size()),
                     0,
                     frame.MaxIndex,
                     uint32_t(outcomeNotes_.size()),
                     0};
    if (ok) {
        // The codes are kept once: those of kept rules run inside (still
        // standing in the codes) by the position of their outcome.
        size_t first = segments_.size();
        // Segments lie in the order of their codes, so those belonging to this run form the tail
        // that starts at or after startCode.
        while (first > 0 && segments_[first - 1].Start >= startCode)
            --first;
        int32_t from = startCode;
        chargeGrowth(outcomeCodes_, size_t(CodePtr - startCode) + (segments_.size() - first));
        for (size_t i = first; i < segments_.size(); ++i) {
            // Copies the codes between inner segments and puts one reference in place of each
            // segment. With codes 10 to 19 and outcome 3 covering 13 to 16, it stores 10 to 12,
            // then -4, then 17 to 19: seven entries instead of ten.
            const TSegment& inner = segments_[i];
            outcomeCodes_.insert(outcomeCodes_.end(), FCodes.begin() + from,
                                 FCodes.begin() + inner.Start);
            outcomeCodes_.push_back(-int32_t(inner.Outcome) - 1);
            from = inner.End;
        }
        outcomeCodes_.insert(outcomeCodes_.end(), FCodes.begin() + from, FCodes.begin() + CodePtr);
        outcome.CodeCount = uint32_t(outcomeCodes_.size() - outcome.CodeStart);
        // One segment for the whole rule replaces the inner ones, so an enclosing rule stores a
        // single reference to it.
        segments_.resize(first);
        if (!frames_.empty())
            segments_.push_back({startCode, CodePtr, index});
    }
    outcome.NoteCount = uint32_t(noteStack_.size() - frame.NoteStart);
    chargeGrowth(outcomeNotes_, noteStack_.size() - frame.NoteStart);
    chargeGrowth(outcomes_, 1);
    outcomeNotes_.insert(outcomeNotes_.end(), noteStack_.begin() + std::ptrdiff_t(frame.NoteStart),
                         noteStack_.end());
    // The new outcome becomes the head of the chain at its starting token. The index is valid only
    // once the push_back below has been done.
    outcomeAt_[at] = index;
    outcomes_.push_back(outcome);

    // The rule's notes join those of the rule that tried it, as if noted
    // there.
    if (frames_.empty()) {
        // No kept rule encloses this one. NoteExpected has already recorded the notes for the
        // whole parse, so the stack copy can go.
        noteStack_.resize(frame.NoteStart);
    } else {
        TFrame& parent = frames_.back();
        // The inner rule got further, so its notes move down over the parent's. The target range
        // starts no later than the source, which is what a forward copy needs.
        if (frame.MaxIndex > parent.MaxIndex) {
            std::copy(noteStack_.begin() + std::ptrdiff_t(frame.NoteStart), noteStack_.end(),
                      noteStack_.begin() + std::ptrdiff_t(parent.NoteStart));
            noteStack_.resize(parent.NoteStart + (noteStack_.size() - frame.NoteStart));
            parent.MaxIndex = frame.MaxIndex;
        } else if (frame.MaxIndex == parent.MaxIndex) {
            // Both stopped at the same token and the inner notes already lie directly after the
            // parent's, so joining them takes only the cut to kMaxExpectedTokens.
            noteStack_.resize(
                std::min(noteStack_.size(), parent.NoteStart + size_t(kMaxExpectedTokens)));
        } else {
            // The parent has already seen a token further on, so these notes are dropped.
            noteStack_.resize(frame.NoteStart);
        }
    }
    return ok;
}

// ---- Building pass: reading codes --------------------------------------------------------

int64_t TqxSQLParser::CurrentTokenAsNumber(int64_t aMax) const {
    int64_t value = 0;
    // Accepts 0 up to and including aMax. The first test comes first because value means something
    // only when the conversion succeeded.
    if (!CurTokenAsInt64Checked(value) || value < 0 || value > aMax) {
        const TTokenRecord* token = CurTokenPtr();
        throw EqxInternalSQLException(u"Number out of range: " + TokenText(token) +
                                      TokenLocationText(token));
    }
    return value;
}

// Callers loop until this returns 0 and consume the tokens and codes of what was announced before
// calling again: 1 means an item is next, 2 a separator. The codes 1, 2, 1, 0, 0 come back as 1,
// 2, 1, 0.
int32_t TqxSQLParser::ReadListCode(int32_t& aState) {
    // a {s a}: 1, a, then 2, s, 1, a for each further item, finally 0, 0;
    // an empty [a {s a}] is a single 0. aState: 0 at the start, 1 after an
    // item, 2 after a separator.
    const int32_t code = NextCode();
    if (aState == 1) {
        if (code == 2) {
            aState = 2;
            return 2;
        }
        // The second 0 of the closing pair is read here; left behind, it would be taken for the
        // first code of whatever follows the list.
        if (code != 0 || NextCode() != 0)
            raiseCorruptCodes();
        return 0;
    }
    // A lone 0 is valid only before the first item. After a separator the code has to be 1, since
    // RecListTail gives back a separator with no item.
    if (code == 0 && aState == 0)
        return 0;
    if (code != 1)
        raiseCorruptCodes();
    aState = 1;
    return 1;
}

// Passes over the codes and tokens of an item without building anything. It has to consume exactly
// what Rec recorded, or the builders that follow would read from the wrong place.
void TqxSQLParser::Skip(int32_t aItem) {
    const TqxSqlGrammarItem& item = qxSqlGrammar().Items[size_t(aItem)];
    switch (item.Kind) {
    case TqxSqlItemKind::Token:
    case TqxSqlItemKind::Identifier:
        ++TokenPtr;
        return;
    case TqxSqlItemKind::Rule:
        Skip(qxSqlGrammar().RuleItem[item.Value]);
        return;
    case TqxSqlItemKind::Sequence:
        for (int32_t part : item.Parts)
            Skip(part);
        return;
    case TqxSqlItemKind::Choice: {
        const int32_t k = NextCode();
        if (k < 0 || size_t(k) >= item.Parts.size())
            raiseCorruptCodes();
        Skip(item.Parts[size_t(k)]);
        return;
    }
    case TqxSqlItemKind::Optional:
        if (NextCode() == 1)
            Skip(item.Parts[0]);
        return;
    case TqxSqlItemKind::Repeat:
    case TqxSqlItemKind::Repeat1:
        while (NextCode() != 0)
            Skip(item.Parts[0]);
        return;
    case TqxSqlItemKind::List:
    case TqxSqlItemKind::OptList: {
        int32_t state = 0;
        for (int32_t code = ReadListCode(state); code != 0; code = ReadListCode(state)) {
            if (code == 2) {
                Skip(item.Parts[1]);
                continue;
            }
            Skip(item.Parts[0]);
        }
        return;
    }
    }
}

void TqxSQLParser::SkipRule(TqxSqlRule aRule) {
    Skip(qxSqlGrammar().RuleItem[aRule]);
}

// ---- Building pass: this library's rules -------------------------------------------------

void TqxSQLParser::Compile() {
    // The codes of a failed recognition lead nowhere.
    if (!recognised_)
        throw EqxInternalSQLException(u"Internal error: no script recognised to compile");
    // Goes back to the first token and the first code, this time to read them.
    StartPass(false);
    try {
        BuildScript();
    } catch (...) {
        // A half-built tree is released, so after an error RootNode is null; the exception itself
        // goes on to the caller.
        RootNode.reset();
        throw;
    }
}

// Expects the keyword to be passed already. It reads one code and passes one token; the first
// alternative means on.
bool TqxSQLParser::BuildSwitchValue() {
    const int32_t k = NextCode();
    ++TokenPtr;
    return k == 0;
}

void TqxSQLParser::BuildScript() {
    RootNode = std::make_unique<TqxSqlBlock>(nullptr);
    TqxSqlBlock* block = RootNode.get();
    // {SwitchL / SwitchT / OptionSwitch / SwitchV}
    while (NextCode() != 0) {
        // The loop's code says that another switch follows, and this one says which of the four it
        // is.
        switch (NextCode()) {
        case 0:
            ++TokenPtr;
            block->SetLogging(BuildSwitchValue());
            break;
        case 1:
            // CurTokenPtr gives the token just passed, not the next one. Moving by 2 passes the
            // keyword and its value, and the value is then the current token. The other builders
            // here read their tokens in the same way.
            TokenPtr += 2;
            // Read when the script runs; a value that fits no time-out is
            // refused here.
            CurrentTokenAsNumber(INT32_MAX);
            block->FTimeoutStr = CurTokenPtr();
            break;
        case 2: {
            // Group, item and value are the third, fifth and seventh tokens of the switch. The
            // value is optional and stays null when absent.
            TokenPtr += 3;
            const TTokenRecord* group = CurTokenPtr();
            TokenPtr += 2;
            const TTokenRecord* item = CurTokenPtr();
            const TTokenRecord* value = nullptr;
            if (NextCode() == 1) {
                TokenPtr += 2;
                value = CurTokenPtr();
            }
            block->AddSwitch(group, item, value);
            break;
        }
        case 3:
            ++TokenPtr;
            block->SetVerboseLogging(BuildSwitchValue());
            break;
        default:
            raiseCorruptCodes();
        }
    }
    // [PrefixedStatement] {';' [PrefixedStatement]}: a list of optional
    // statements separated by ';'; then [';'] eof.
    int32_t state = 0;
    // An item may be empty, so ";;" passes its separators and adds no statement between them.
    for (int32_t code = ReadListCode(state); code != 0; code = ReadListCode(state)) {
        if (code == 2)
            ++TokenPtr;
        else if (NextCode() == 1)
            BuildPrefixedStatement(block);
    }
    if (NextCode() == 1)
        ++TokenPtr;
    ++TokenPtr;
}

void TqxSQLParser::BuildPrefixedStatement(TqxSqlBlock* aBlock) {
    bool copyBlobs = false;
    bool useIndexes = true;
    bool allowSimplification = true;
    // Prefixes may come in different orders and may repeat, in which case the last one wins. The
    // defaults above hold for those not given.
    while (NextCode() != 0) {
        const int32_t k = NextCode();
        ++TokenPtr;
        const bool value = BuildSwitchValue();
        if (k == 0)
            copyBlobs = value;
        else if (k == 1)
            useIndexes = value;
        else
            allowSimplification = value;
    }
    TqxSqlRootNode* statement = BuildStatement(aBlock);
    // A statement without effect has no node, and its prefixes are dropped with it.
    if (!statement)
        return;
    statement->SetUseIndexes(useIndexes);
    statement->FAllowSimplification = allowSimplification;
    statement->SetCopyBlobs(copyBlobs);
    aBlock->AddStatement(statement);
}

TqxSqlRootNode* TqxSQLParser::BuildStatement(TqxSqlNode* aParent) {
    // The code is the index of the alternative in grStatement and is also used as the qxSqlKind
    // value, so the constants and the order of the grammar's alternatives have to match.
    const int32_t k = NextCode();
    switch (k) {
    case qxSqlKindSetPasswords:
        return BuildSetPasswords(aParent);
    case qxSqlKindCompoundStatement:
        return BuildBeginEndBlock(aParent);
    case qxSqlKindEnableDisable:
        // Accepted, and without effect.
        SkipRule(grEnableDisableStatement);
        return nullptr;
    default:
        break;
    }
    // Checked before the code is used as an index into the builder table and the grammar.
    if (k < 0 || k >= qxSqlStatementKindCount)
        raiseCorruptCodes();
    // The builder takes over the parser in the middle of the stream and has to consume all the
    // codes and tokens of its statement, since the caller reads on from there.
    if (TqxSqlStatementBuilder builder = statementBuilders()[size_t(k)])
        return builder(*this, aParent);
    const TqxSqlGrammarItem& dispatch =
        qxSqlGrammar().Items[size_t(qxSqlGrammar().RuleItem[grStatement])];
    // Alternative k refers to a rule, whose name goes into the message to show which builder is
    // wanting.
    const auto rule = TqxSqlRule(qxSqlGrammar().Items[size_t(dispatch.Parts[size_t(k)])].Value);
    TqxSqlNode::RaiseNotImplemented(u"Build" + qxUtf8ToUtf16(qxSqlRuleName(rule)));
}

TqxSqlStatementBlock* TqxSQLParser::BuildStatementList(TqxSqlNode* aParent) {
    auto* block = new TqxSqlStatementBlock(aParent);
    int32_t state = 0;
    for (int32_t code = ReadListCode(state); code != 0; code = ReadListCode(state)) {
        if (code == 2)
            ++TokenPtr;
        else
            block->AddStatement(BuildStatement(block));
    }
    // One fixed token follows the last statement of the list; being mandatory, it has no code.
    ++TokenPtr;
    return block;
}

TqxSqlStatementBlock* TqxSQLParser::BuildBeginEndBlock(TqxSqlNode* aParent) {
    ++TokenPtr;
    bool atomic = false;
    // Code 0 leaves the block not atomic. Codes 1, 0 pass one word and make it atomic; codes 1, 1
    // pass two words, the first of which negates the second.
    if (NextCode() == 1) {
        atomic = true;
        if (NextCode() == 1) {
            ++TokenPtr;
            atomic = false;
        }
        ++TokenPtr;
    }
    TqxSqlStatementBlock* block = BuildStatementList(aParent);
    block->FAtomic = atomic;
    ++TokenPtr;
    return block;
}

// Wraps a lone statement in a block, so that BuildRoutineBody gives its callers the same node type
// for both forms of body.
TqxSqlStatementBlock* TqxSQLParser::BuildSingleStatementBlock(TqxSqlNode* aParent) {
    auto* block = new TqxSqlStatementBlock(aParent);
    block->AddStatement(BuildStatement(block));
    return block;
}

TqxSqlStatementBlock* TqxSQLParser::BuildRoutineBody(TqxSqlNode* aParent) {
    return NextCode() == 0 ? BuildBeginEndBlock(aParent) : BuildSingleStatementBlock(aParent);
}

TqxSqlRootNode* TqxSQLParser::BuildSetPasswords(TqxSqlNode* aParent) {
    auto* node = new TqxSqlSetPasswords(aParent);
    TokenPtr += 2;
    node->FMode = spRemoveAll;
    // The codes decide the mode: 0 removes all, 1 then 0 replaces the list, 1, 1, 0 adds to it and
    // 1, 1, 1 removes from it.
    if (NextCode() == 1) {
        node->FMode = spReplaceWithList;
        if (NextCode() == 1) {
            node->FMode = NextCode() == 0 ? spAddList : spRemoveList;
            ++TokenPtr;
        }
        int32_t state = 0;
        for (int32_t code = ReadListCode(state); code != 0; code = ReadListCode(state)) {
            // Separators and passwords are one token each, so the pointer moves in both cases, but
            // only code 1 leaves a password as the current token.
            ++TokenPtr;
            if (code == 1)
                node->AddPassword(CurTokenPtr());
        }
    }
    return node;
}

// ---- Data types ---------------------------------------------------------------------------

TqxSqlCompareFlagValues TqxSQLParser::BuildCompareFlags() {
    TqxSqlCompareFlagValues flags;
    // {IGNORE ((KANA TYPE) / NONSPACE / SYMBOLS / WIDTH)} [USE STRING SORT]
    while (NextCode() != 0) {
        // Passes IGNORE; the cases then pass the rest, two tokens for KANA TYPE and one for the
        // others. Repeating a flag changes nothing.
        ++TokenPtr;
        switch (NextCode()) {
        case 0:
            TokenPtr += 2;
            flags.IgnoreKanaType = true;
            break;
        case 1:
            ++TokenPtr;
            flags.IgnoreNonSpace = true;
            break;
        case 2:
            ++TokenPtr;
            flags.IgnoreSymbols = true;
            break;
        default:
            ++TokenPtr;
            flags.IgnoreWidth = true;
            break;
        }
    }
    if (NextCode() == 1) {
        TokenPtr += 3;
        flags.UseStringSort = true;
    }
    return flags;
}

// Reads a family code, then the code of the type within that family, then the codes of its
// options. The case numbers are positions in the grammar's choices, so reordering alternatives
// there means renumbering here.
TqxSqlDataTypeValues TqxSQLParser::BuildDataType() {
    TqxSqlDataTypeValues v;
    // The bound of INT32_MAX makes the narrowing cast lossless.
    const auto number = [this] { return int32_t(CurrentTokenAsNumber(INT32_MAX)); };
    // ['(' unsigned_integer_literal ')'], accepted and ignored.
    const auto largeObjectLength = [this] {
        if (NextCode() == 1)
            TokenPtr += 3;
    };
    // A string without a length gets size 1. With one, the steps pass the bracket and the number,
    // read the number, then pass the closing bracket.
    const auto stringLength = [&] {
        v.Size = 1;
        if (NextCode() == 1) {
            TokenPtr += 2;
            v.Size = number();
            ++TokenPtr;
        }
    };
    // aTokens is the number of words in the type's name; the options after it are left to the
    // caller.
    const auto type = [&](TqxFieldType aType, int32_t aTokens) {
        v.FieldType = aType;
        TokenPtr += aTokens;
    };
    switch (NextCode()) {
    case 0: { // NumericType
        // Indexed by alternative number; entries that repeat are different spellings of one field
        // type.
        static constexpr TqxFieldType kPlain[] = {qxtByte,  qxtByte,  qxtWord16, qxtWord32,
                                                  qxtInt32, qxtInt32, qxtInt16,  qxtInt8,
                                                  qxtInt64, qxtInt64};
        const int32_t k = NextCode();
        if (k >= 0 && k < 10) {
            type(kPlain[k], 1);
        } else if (k == 10) {
            type(qxtAutoInc, 1);
            if (NextCode() == 1) {
                TokenPtr += 2;
                v.IncStart = number();
                if (NextCode() == 1) {
                    TokenPtr += 2;
                    v.IncStep = number();
                }
                // The closing bracket comes after the optional step, so it is passed whether or
                // not a step was given.
                ++TokenPtr;
            }
        } else if (k == 11) {
            type(qxtSingle, 1);
            if (NextCode() == 1) {
                TokenPtr += 2;
                v.Decimals = number();
                ++TokenPtr;
            }
        } else if (k == 12) {
            type(qxtDouble, 1);
        } else if (k == 13) {
            type(qxtDouble, 2);
        } else if (k == 14) {
            type(qxtExtended, 1);
        } else if (k == 15) {
            type(qxtCurrency, 1);
            v.Size = 16;
            v.Decimals = 4;
        } else {
            // For a name followed by (10, 2) the codes 1, 1 give Size 10 and Decimals 2, and six
            // tokens are passed: 1 + 2 + 2 + 1. Without brackets the size stays 16.
            type(qxtBCD, 1);
            v.Size = 16;
            if (NextCode() == 1) {
                TokenPtr += 2;
                v.Size = number();
                if (NextCode() == 1) {
                    TokenPtr += 2;
                    v.Decimals = number();
                }
                ++TokenPtr;
            }
        }
        break;
    }
    case 1: { // StringType
        if (NextCode() == 0) {
            switch (NextCode()) {
            case 0:
                type(qxtBlobMemo, 1);
                largeObjectLength();
                break;
            case 1:
            case 2:
                type(qxtBlobMemo, 3);
                largeObjectLength();
                break;
            case 3:
                type(qxtBlobMemo, 1);
                largeObjectLength();
                break;
            case 4:
                type(qxtShortString, 1);
                stringLength();
                break;
            case 5: {
                bool varying = true;
                const int32_t k = NextCode();
                v.FieldType = qxtNullString;
                ++TokenPtr;
                // Only the first two alternatives can be followed by a word that makes them
                // varying, so only they have a code for it; the others are varying by themselves.
                if (k < 2) {
                    varying = NextCode() == 1;
                    TokenPtr += varying ? 1 : 0;
                }
                stringLength();
                // For strings Decimals is no scale: 1 marks a fixed length and 0 a varying one.
                // The single-character types set it to 1 for the same reason.
                v.Decimals = varying ? 0 : 1;
                break;
            }
            case 6:
                type(qxtChar, 1);
                v.Size = 1;
                v.Decimals = 1;
                break;
            default:
                type(qxtNullString, 1);
                stringLength();
                break;
            }
            // Only the narrow strings have this option: a character set named by the third token,
            // or a code page number in the second.
            if (NextCode() == 1) {
                if (NextCode() == 0) {
                    TokenPtr += 3;
                    v.CharacterSet = CurTokenPtr();
                } else {
                    TokenPtr += 2;
                    v.CodePage = number();
                }
            }
        } else {
            switch (NextCode()) {
            case 0: {
                bool varying = true;
                const int32_t k = NextCode();
                v.FieldType = qxtWideString;
                if (k == 0) {
                    ++TokenPtr;
                    varying = NextCode() == 1;
                } else if (k == 1) {
                    ++TokenPtr;
                } else {
                    ++TokenPtr;
                    // Which spelling was used makes no difference to the type, but its code has to
                    // be read to stay in step.
                    NextCode();
                    ++TokenPtr;
                    varying = NextCode() == 1;
                }
                // Passes the extra word when it is there. Alternative 1 is varying without one, so
                // nothing more is passed for it.
                TokenPtr += k != 1 && varying ? 1 : 0;
                stringLength();
                v.Decimals = varying ? 0 : 1;
                break;
            }
            case 1:
            case 4:
                type(qxtBlobWideMemo, 1);
                largeObjectLength();
                break;
            case 2:
                type(qxtBlobWideMemo, 4);
                largeObjectLength();
                break;
            case 3:
                type(qxtBlobWideMemo, 3);
                largeObjectLength();
                break;
            default:
                type(qxtWideChar, 1);
                v.Size = 1;
                v.Decimals = 1;
                break;
            }
        }
        // [((COLLATE string) / (LOCALE integer)) CompareFlags]
        if (NextCode() == 1) {
            const bool collate = NextCode() == 0;
            TokenPtr += 2;
            if (collate)
                v.CollationName = CurTokenPtr();
            else
                v.Locale = number();
            // Set whenever COLLATE or LOCALE is given, even if no flag follows, so that an empty
            // set of flags can be told from no clause at all.
            v.HasCompareFlags = true;
            v.CompareFlags = BuildCompareFlags();
        }
        break;
    }
    case 2: { // DateTimeType
        static constexpr TqxFieldType kTypes[] = {qxtDate, qxtTime, qxtDateTime, qxtDateTime};
        const int32_t k = NextCode();
        // The last two alternatives give the same type; the clamp keeps the index inside the
        // table.
        type(kTypes[std::clamp(k, 0, 3)], 1);
        break;
    }
    case 3: // BooleanType
        // The spellings mean the same, but the choice still wrote a code that has to be consumed.
        NextCode();
        type(qxtBoolean, 1);
        break;
    case 4: // BlobType
        switch (NextCode()) {
        case 0:
            type(qxtBlob, 1);
            largeObjectLength();
            break;
        case 1:
            type(qxtBlob, 3);
            largeObjectLength();
            break;
        case 2:
            type(qxtBlobGraphic, 1);
            largeObjectLength();
            break;
        default:
            // The length is mandatory here, so no code announces it: the three tokens are the
            // name, the bracket and the number.
            type(qxtByteArray, 3);
            v.Size = number();
            ++TokenPtr;
            break;
        }
        break;
    default: // RowVersionGuidType
        type(NextCode() == 0 ? qxtRecRev : qxtGuid, 1);
        break;
    }
    return v;
}

// ---- Errors ------------------------------------------------------------------------------

std::u16string qxSqlSyntaxErrorText(const TqxSQLParser& aParser, TqxSqlSyntaxErrorForm aForm) {
    const TTokenList& tokens = *aParser.Tokens();
    // Nothing noted (the stack overflowed first, say): the first token.
    int32_t index = std::max(aParser.FailedTokenIndex(), 0);
    index = std::min(index, tokens.Count() - 1);
    int32_t line = 1;
    int32_t pos = 1;
    std::u16string found;
    if (index >= 0) {
        line = tokens.GetTokenStartLine(index);
        pos = tokens.GetTokenStartPos(index);
        found = tokens.TokenStr(index);
    }
    std::u16string expected = aParser.ExpectedTokensString();
    char head[64];
    // The longest result is 50 characters, with 11 for each number, so it fits the buffer together
    // with its terminator.
    std::snprintf(head, sizeof head, "Syntax error at line %d pos %d: ", int(line), int(pos));
    if (aForm == TqxSqlSyntaxErrorForm::ExpectedOnly)
        return qxUtf8ToUtf16(head) + expected + u" expected";
    // Where SUBSTRING is expected a function name would fit as well, so two placeholders are put
    // in front of the list. The ExpectedOnly form has returned by now and does not get them.
    if (expected.find(u"SUBSTRING") != std::u16string::npos)
        expected = u"<builtin_function>, <stored_function>, " + expected;
    return qxUtf8ToUtf16(head) + expected + u" expected: " + found;
}
