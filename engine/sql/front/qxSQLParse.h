// The SQL parser: the driver of both passes over one script's token list.
//
// Parse, the recognising pass, walks the rule table of qxSQLGrammar.h over
// the tokens with ordered choice and greedy repetition, and writes one code
// for every decision it takes. Compile, the building pass, walks the same
// rules again, reads the codes back in the same order, steps over the tokens
// without testing them and creates the nodes: the script block with its
// switches, statements, statement lists and blocks, and SET PASSWORDS. The
// other statement kinds are built by the libraries that hold their node
// classes, each registering its builder for its kind of the dispatch
// (SetStatementBuilder); a builder reads its rule's codes through the
// building operations below.
//
// Some rules are tried more than once at the same token when an enclosing
// choice backtracks (a derived table is tried as a join, then as a plain
// parenthesised table expression). Their outcome is kept per token: a
// second try writes the same codes and notes the same expected tokens as
// the first, without running the rule again, so nesting costs time in
// proportion to its depth. And an item that cannot start with the token at
// hand (its first tokens are known from the rule table) fails at once,
// noting the types it would have noted.
//
// A syntax error is reported at the farthest token at which a token was
// expected, with every token type expected there (qxSqlSyntaxErrorText).
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "engine/sql/front/qxSQLBaseParser.h"
#include "engine/sql/front/qxSQLGrammar.h"
#include "engine/sql/front/qxsqlDataType.h"

class TqxSqlBlock;
class TqxSqlNode;
class TqxSqlRootNode;
class TqxSqlStatementBlock;
class TqxSQLParser;

// The number of statement kinds of the dispatch (rule Statement).
inline constexpr int32_t qxSqlStatementKindCount = 32;
// The kinds this library builds itself.
inline constexpr int32_t qxSqlKindSetPasswords = 24;
inline constexpr int32_t qxSqlKindCompoundStatement = 26;
inline constexpr int32_t qxSqlKindEnableDisable = 31;

// Builds the statement of one kind of the dispatch under aParent, reading
// the codes of its rule (the dispatch's own code is read already); nullptr
// when the statement leaves no node.
using TqxSqlStatementBuilder = TqxSqlRootNode* (*)(TqxSQLParser& aParser, TqxSqlNode* aParent);

// How a driver words a syntax error.
enum class TqxSqlSyntaxErrorForm : uint8_t {
    // The prepare of a statement, SQL filters and CHECK constraints: "Syntax
    // error at line %d pos %d: %s expected: %s" with the failed token's text.
    WithFoundToken,
    // EXECUTE IMMEDIATE and calculated columns: "Syntax error at line %d pos
    // %d: %s expected".
    ExpectedOnly,
};

class TqxSQLParser : public TBaseParser {
public:
    // Over aTokens, which the caller owns and keeps as long as the tree.
    explicit TqxSQLParser(TTokenList* aTokens);
    ~TqxSQLParser() override;

    // The recognising pass; true when the whole list, end token included,
    // matched the start rule. An exception inside (such as "Parse stack
    // overflow") makes it false and drops the codes.
    bool Parse() override;
    // The building pass after a successful Parse: makes RootNode. A building
    // error frees the part already built and passes on.
    void Compile() override;
    // Entry aType of the token-name table.
    std::u16string TokenName(int32_t aType) const override;
    static std::u16string GetTokenName(int32_t aType);

    // The block built by Compile; the caller takes it over.
    std::unique_ptr<TqxSqlBlock> RootNode;

    // The builder of statement kind aKind (0..31; not the kinds this library
    // builds itself); registered once by the library of the node class,
    // nullptr to remove it. A kind without a builder fails Compile with
    // "Method not implemented:" and the rule's builder name.
    static void SetStatementBuilder(int32_t aKind, TqxSqlStatementBuilder aBuilder);

    // ---- Building operations, for the builders of every library ----

    // The next code.
    int32_t ReadCode() { return NextCode(); }
    // Steps over the next token (a terminal of the rule being built).
    void StepToken() { ++TokenPtr; }
    // The token just stepped over, and its record.
    int32_t CurrentToken() const { return CurToken(); }
    const TTokenRecord* CurrentTokenPtr() const { return CurTokenPtr(); }
    // The token just stepped over as a number from 0 to aMax; a token whose
    // value does not fit raises EqxInternalSQLException "Number out of
    // range: " with the token's text and location.
    int64_t CurrentTokenAsNumber(int64_t aMax) const;
    // The source text from the start of token aFirst to the end of aLast.
    std::u16string Extract(int32_t aFirst, int32_t aLast) const {
        return SourceExtract(aFirst, aLast);
    }
    // Reads the next code of a list a {s a}: 1 before an item, 2 before a
    // separator, 0 at the end. aState starts at 0 for each list.
    int32_t ReadListCode(int32_t& aState);
    // Reads a list a {s a}: aItem () at each item, the separator tokens
    // stepped over.
    template <class Item>
    void ReadList(Item aItem) {
        int32_t state = 0;
        for (int32_t code = ReadListCode(state); code != 0; code = ReadListCode(state)) {
            if (code == 2)
                StepToken();
            else
                aItem();
        }
    }
    // Reads the codes of a rule and steps over its tokens, building nothing.
    void SkipRule(TqxSqlRule aRule);
    // The place of the building pass, token and code: a builder that tried
    // a cheaper way and gave it up builds again from there.
    struct TBuildPlace {
        int32_t Token;
        int32_t Code;
    };
    TBuildPlace BuildPlace() const { return {TokenPtr, CodePtr}; }
    void ReturnTo(TBuildPlace aPlace) {
        TokenPtr = aPlace.Token;
        CodePtr = aPlace.Code;
    }

    // The builders of this library's rules.
    TqxSqlRootNode* BuildStatement(TqxSqlNode* aParent);
    TqxSqlStatementBlock* BuildStatementList(TqxSqlNode* aParent);
    TqxSqlStatementBlock* BuildBeginEndBlock(TqxSqlNode* aParent);
    TqxSqlStatementBlock* BuildSingleStatementBlock(TqxSqlNode* aParent);
    TqxSqlStatementBlock* BuildRoutineBody(TqxSqlNode* aParent);
    // The data type values (DataType and CompareFlags of the data type).
    TqxSqlDataTypeValues BuildDataType();
    TqxSqlCompareFlagValues BuildCompareFlags();

    // ---- State, for drivers and tests ----

    int32_t TokenPosition() const { return TokenPtr; }
    int32_t CodePosition() const { return CodePtr; }
    const std::vector<int32_t>& Codes() const { return FCodes; }
    // Starts a building pass at the first token and code.
    void RestartBuilding() { StartPass(false); }
    // Whether outcomes of rules tried again at the same token are reused,
    // and items that cannot start with the token are failed without trying
    // them; and whether builders take their cheaper ways (the rows of an
    // INSERT that joins the one before it built straight into that one).
    // Tests compare with trying everything and building everything.
    bool FShortcuts = true;
    // Rules run by the last Parse (outcomes reused from an earlier try at
    // the same token not counted).
    int64_t RulesRun() const { return rulesRun_; }

private:
    // One recognising pass over the tokens; the memory it takes is counted
    // when aCharge.
    bool RecognisingPass(bool aCharge);
    bool Rec(int32_t aItem);
    bool RecRule(int32_t aRule);
    // The buffers only the recognising pass uses, left to the thread for
    // the next parse.
    void KeepPassBuffers();
    // Adds the kept codes of an outcome, those of the outcomes it names too.
    void ReplayCodes(uint32_t aOutcome);
    // Forgets the kept rules' places in the codes past CodePtr (gone back).
    void TrimSegments();
    bool RecListTail(int32_t aItem, int32_t aSeparator);
    bool ExpectToken(uint16_t aType);
    void Note(uint16_t aType);
    void Skip(int32_t aItem);

    void BuildScript();
    void BuildPrefixedStatement(TqxSqlBlock* aBlock);
    bool BuildSwitchValue();
    TqxSqlRootNode* BuildSetPasswords(TqxSqlNode* aParent);

    // The token types, one more than the list's tokens (a type that no
    // test matches), so that tests never look up pages.
    std::vector<uint16_t> types_;
    const TqxSqlGrammar* grammar_ = nullptr;
    bool recognised_ = false;
    int64_t rulesRun_ = 0;
    // Whether the pass notes the tokens expected where an item fails.
    bool noting_ = true;

    // Outcomes of the rules tried more than once at one token.
    struct TOutcome {
        int32_t Rule;
        uint32_t Next;      // the outcome of another rule at the same token
        int32_t EndToken;   // -1 when the rule failed
        uint32_t CodeStart; // its codes in outcomeCodes_, where a negative
                            // entry -(k + 1) stands for the codes of outcome k
        uint32_t CodeCount;
        int32_t NoteIndex;  // the farthest token it noted types at, -1 none
        uint32_t NoteStart; // those types in outcomeNotes_
        uint32_t NoteCount;
    };
    // The last outcome kept at each token; kNoOutcome before the first.
    static constexpr uint32_t kNoOutcome = UINT32_MAX;
    std::vector<uint32_t> outcomeAt_;
    std::vector<TOutcome> outcomes_;
    std::vector<int32_t> outcomeCodes_;
    std::vector<uint16_t> outcomeNotes_;
    // The places in the codes of the kept rules that matched inside the kept
    // rules now running, in code order: a rule that matches keeps the
    // outcomes of those inside it by their number instead of their codes.
    struct TSegment {
        int32_t Start;
        int32_t End;
        uint32_t Outcome;
    };
    std::vector<TSegment> segments_;
    // One frame per such rule being run: the farthest token its tests noted
    // types at, and those types at the end of noteStack_ from NoteStart.
    struct TFrame {
        int32_t MaxIndex;
        size_t NoteStart;
    };
    std::vector<TFrame> frames_;
    std::vector<uint16_t> noteStack_;
};

// The text of a failed Parse. The place is the farthest token at which a
// type was expected, or the first token when none was noted; in the form
// with the found token, a list that names SUBSTRING (a value could start
// there) begins with "<builtin_function>, <stored_function>, ".
std::u16string qxSqlSyntaxErrorText(const TqxSQLParser& aParser, TqxSqlSyntaxErrorForm aForm);
