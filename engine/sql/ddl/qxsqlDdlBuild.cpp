/*
 * Turns a parsed definition statement into its syntax tree node by replaying two cursors in step:
 * the choice codes, each consumed by the ReadCode that reads it, and the tokens, moved on by
 * StepToken. The four public Build functions step over the verb, read which alternative was
 * written and hand on to a builder in the anonymous namespace, which fills a node made under the
 * given parent. Reads must therefore follow the grammar's order exactly, since one code or token
 * too many or too few shifts all that follows. CREATE FUNCTION, PROCEDURE and TRIGGER go through
 * three registered function pointers, the one state kept between calls.
 */
#include "engine/sql/ddl/qxsqlDdlBuild.h"

#include <cstdint>

#include "engine/ll/errors/qxllAssert.h"
#include "engine/sql/ddl/qxsqlObjectDef.h"
#include "engine/sql/ddl/qxsqlTableDef.h"
#include "engine/sql/expr/qxsqlCond.h"
#include "engine/sql/expr/qxsqlExprBuild.h"
#include "engine/sql/expr/qxsqlNativeComparer.h"
#include "engine/sql/front/qxSQLParse.h"
#include "engine/sql/front/qxsqlLiteral.h"
#include "engine/sql/front/qxsqlTextHelpers.h"
#include "engine/sql/query/qxsqlQueryBuild.h"
#include "engine/sql/query/qxsqlSelect.h"
#include "engine/sql/query/qxsqlTableExp.h"

namespace {

// Null until SetCreateBuilder stores a builder. buildCreateRoutine tests the pointer on use, so
// registration has to come before the first statement of that kind is built.
TqxSqlCreateBuilder gCreateFunctionBuilder = nullptr;
TqxSqlCreateBuilder gCreateProcedureBuilder = nullptr;
TqxSqlCreateBuilder gCreateTriggerBuilder = nullptr;

// The node under aParent, freed again when its building fails.
template <class T, class Fill>
T* buildDdlNode(TqxSqlNode* aParent, Fill aFill) {
    // The node is made before the callback runs, because the callback needs it as the owner of the
    // nodes it creates in turn.
    auto* node = new T(aParent);
    try {
        aFill(node);
    } catch (...) {
        // A refusal deep inside the callback, such as a number out of range or a bad temporary
        // name, passes through here. The half-filled node is freed and the same exception goes on
        // to the caller.
        delete node;
        throw;
    }
    return node;
}

// [CONSTRAINT Name]: the name, nullptr when absent.
const TTokenRecord* readConstraintName(TqxSQLParser& aParser) {
    // This read uses up the presence code even when no name was written, so call it exactly once
    // at each place where the grammar allows the prefix.
    if (aParser.ReadCode() != 1)
        return nullptr;
    aParser.StepToken();
    return TqxSqlExprBuilder::BuildName(aParser);
}

// An optional keyword or keyword pair ([RESTRICT], [IF EXISTS], [NOT
// NULL]...): true when written.
bool readDdlOption(TqxSQLParser& aParser, int32_t aTokens) {
    // Reads one presence code in both cases, but moves the tokens only when the option is there.
    // The last token stepped over becomes the current one, so a caller can count a trailing
    // literal in aTokens and fetch it afterwards: DESCRIPTION 'x' is 2 tokens and leaves 'x'
    // current.
    if (aParser.ReadCode() != 1)
        return false;
    for (int32_t i = 0; i < aTokens; ++i)
        aParser.StepToken();
    return true;
}

// A keyword of one or two words then the token that follows: (BLOCKSIZE /
// (BLOCK [SIZE])) and the like; the parser ends on the token after them.
void stepSizeKeyword(TqxSQLParser& aParser) {
    // For BLOCKSIZE 4096 the code is 0 and the second step lands on 4096. For BLOCK SIZE 4096 the
    // code is not 0, a further code of 1 steps over SIZE, and the last step lands on 4096. Both
    // ways the number is current for ddlNumber.
    aParser.StepToken();
    if (aParser.ReadCode() != 0)
        readDdlOption(aParser, 1);
    aParser.StepToken();
}

// The token reached after stepping over aTokens tokens.
const TTokenRecord* stepToToken(TqxSQLParser& aParser, int32_t aTokens) {
    // With several tokens the intermediate ones are skipped: for SET DESCRIPTION 'x' a count of 3
    // returns the token of 'x'. The count must include the wanted token itself.
    for (int32_t i = 0; i < aTokens; ++i)
        aParser.StepToken();
    return aParser.CurrentTokenPtr();
}

// The number just stepped over, 0 to aMax.
int32_t ddlNumber(TqxSQLParser& aParser, int64_t aMax) {
    // aMax is 64 bits wide so that UINT32_MAX can be passed as a limit. The value goes through
    // uint32_t to keep its bit pattern: 4294967295 comes back as -1, and the LOCALE caller casts
    // it to uint32_t and has 4294967295 again.
    return int32_t(uint32_t(aParser.CurrentTokenAsNumber(aMax)));
}

// A column name node under aOwner.
TqxSqlColumn* buildDdlColumn(TqxSQLParser& aParser, TqxSqlNode* aOwner) {
    auto* column = new TqxSqlColumn(aOwner);
    // BuildName takes the name's token itself, so callers must not step over it again.
    column->FColumnName = TqxSqlExprBuilder::BuildName(aParser);
    return column;
}

// ReferentialAction: CASCADE / RESTRICT / (SET NULL) / (SET DEFAULT).
TqxSqlReferenceAction readReferentialAction(TqxSQLParser& aParser) {
    // The code is cast straight to the enum at the end, so the order of TqxSqlReferenceAction has
    // to match the grammar: 0 CASCADE, 1 RESTRICT, 2 SET NULL, 3 SET DEFAULT.
    const int32_t k = aParser.ReadCode();
    aParser.StepToken();
    // The first step took CASCADE, RESTRICT or SET. Codes 2 and 3 have a second word, NULL or
    // DEFAULT, still to pass.
    if (k >= 2)
        aParser.StepToken();
    return TqxSqlReferenceAction(k);
}

// {ON ((UPDATE ReferentialAction) / (DELETE ReferentialAction))}
void readReferentialActions(TqxSQLParser& aParser, TqxSqlReferenceAction& aUpdate,
                            TqxSqlReferenceAction& aDelete) {
    // A code of 1 announces another ON clause and any other value ends the loop. A clause that is
    // absent leaves its variable alone, so callers set both to raRestrict first; a clause written
    // twice keeps the later action.
    while (aParser.ReadCode() == 1) {
        aParser.StepToken();
        const bool update = aParser.ReadCode() == 0;
        aParser.StepToken();
        (update ? aUpdate : aDelete) = readReferentialAction(aParser);
    }
}

// DefaultValue: NULL / DefaultLiteral / EMPTY / CURRENT_DATE / CURRENT_TIME
// / LOCALTIME / CURRENT_TIMESTAMP / LOCALTIMESTAMP / NEWGUID / CURRENT_USER
// / USER / SESSION_USER; the literal made under aOwner.
TqxSqlDefaultType readDefaultValue(TqxSQLParser& aParser, TqxSqlNode* aOwner,
                                   TqxSqlLiteral*& aLiteral) {
    // Indexed by the alternative's code, in the order of the grammar above. Synonyms share a kind:
    // codes 4 and 5, CURRENT_TIME and LOCALTIME, both give dtTime, and codes 9 to 11 all give
    // dtCurrentUser. A new alternative in the grammar needs its entry at the same position.
    static constexpr TqxSqlDefaultType kKinds[] = {
        dtNull,     dtLiteral,  dtEmpty,   dtDate,        dtTime,        dtTime,
        dtDateTime, dtDateTime, dtNewGuid, dtCurrentUser, dtCurrentUser, dtCurrentUser};
    const int32_t k = aParser.ReadCode();
    // The literal builder consumes its own tokens, so this branch returns before the single
    // keyword step below. aLiteral is assigned here alone, which is why callers start it at
    // nullptr.
    if (k == 1) {
        aLiteral = TqxSqlExprBuilder::BuildDefaultLiteral(aParser, aOwner);
        return dtLiteral;
    }
    aParser.StepToken();
    // A code outside 0 to 11 falls back to entry 0, dtNull, and so never reads past the table.
    return kKinds[k >= 0 && k < 12 ? k : 0];
}

// The values of a data type into a column definition.
void takeDataType(TqxSqlTableElement* aElement, const TqxSqlDataTypeValues& aType) {
    // Copies the parsed type field by field. The compare flags are the exception: they become a
    // node owned by the element, made only when the type carried some, so their absence can be
    // told from flags that are all off.
    aElement->FDataType = aType.FieldType;
    aElement->FSize = aType.Size;
    aElement->FDecimalPlaces = aType.Decimals;
    aElement->FIncStart = aType.IncStart;
    aElement->FIncStep = aType.IncStep;
    aElement->FCharacterSet = aType.CharacterSet;
    aElement->FCodepage = aType.CodePage;
    aElement->FCollationName = aType.CollationName;
    aElement->FLocale = uint32_t(aType.Locale);
    if (aType.HasCompareFlags)
        aElement->SetCompareFlags(new TqxSqlCompareFlags(aElement, aType.CompareFlags));
}

// TableElement: Column DataType [DEFAULT DefaultValue] [NOT NULL]
// {[CONSTRAINT Name] ((PRIMARY KEY) / UNIQUE / (CHECK '(' CondExp ')'))}
// [[CONSTRAINT Name] REFERENCES Name ['(' Column ')'] {ON ...}]
// [DESCRIPTION character_string_literal]
TqxSqlTableElement* buildTableElement(TqxSQLParser& aParser, TqxSqlNode* aParent) {
    auto* element = new TqxSqlTableElement(aParent);
    // The clauses below are read in the fixed order of the grammar. Each optional one has its own
    // presence code, which is consumed even when the clause is missing, so the blocks cannot be
    // reordered.
    element->SetCol(buildDdlColumn(aParser, element));
    takeDataType(element, aParser.BuildDataType());
    if (readDdlOption(aParser, 1)) {
        // Stays nullptr unless the default is a literal; the other kinds are told by FDefaultType
        // alone.
        TqxSqlLiteral* literal = nullptr;
        element->FDefaultType = readDefaultValue(aParser, element, literal);
        element->SetDefaultValue(literal);
    }
    // Two tokens, NOT and NULL. FRequired may also be set further down by PRIMARY KEY.
    if (readDdlOption(aParser, 2))
        element->FRequired = true;
    // Each round reads three codes: 1 for another constraint, then whether a CONSTRAINT name
    // precedes it, then its kind. The name is read before the kind is known, so it is held in a
    // local until the switch picks the field for it.
    while (aParser.ReadCode() == 1) {
        const TTokenRecord* name = readConstraintName(aParser);
        switch (aParser.ReadCode()) {
        case 0:
            aParser.StepToken();
            aParser.StepToken();
            element->FPrimaryKey = true;
            // A primary key column may not be null, so the flag is set even without a written NOT
            // NULL.
            element->FRequired = true;
            element->FConstraintNamePrimary = name;
            // The name is held as a token here, nullptr if none was written, and its string
            // counterpart is left empty. The other two constraint kinds do the same.
            element->FConstraintNamePrimaryStr.clear();
            break;
        case 1:
            aParser.StepToken();
            element->FUniqueKey = true;
            element->FConstraintNameUnique = name;
            element->FConstraintNameUniqueStr.clear();
            break;
        default:
            // Passes CHECK and the opening parenthesis. The condition builder stops before the
            // closing one, which is stepped over after it.
            aParser.StepToken();
            aParser.StepToken();
            element->SetCheck(TqxSqlExprBuilder::BuildCondExp(aParser, element));
            aParser.StepToken();
            element->FConstraintNameCheck = name;
            element->FConstraintNameCheckStr.clear();
            break;
        }
    }
    if (aParser.ReadCode() == 1) {
        // The REFERENCES clause has a name of its own, kept apart from the three constraint names
        // above.
        element->FForeignConstraintName = readConstraintName(aParser);
        aParser.StepToken();
        element->FForeignKey = true;
        element->FForeignKeyTable = TqxSqlExprBuilder::BuildName(aParser);
        // The column in parentheses is optional; without it no foreign key column is set and just
        // the table name is known.
        if (aParser.ReadCode() == 1) {
            aParser.StepToken();
            element->SetForeignKeyColumn(buildDdlColumn(aParser, element));
            aParser.StepToken();
        }
        // RESTRICT is the default for both actions and must be in place before the ON clauses are
        // read, since those overwrite only what they mention. ON DELETE CASCADE thus gives
        // restrict for update and cascade for delete.
        element->FUpdateAction = raRestrict;
        element->FDeleteAction = raRestrict;
        readReferentialActions(aParser, element->FUpdateAction, element->FDeleteAction);
    }
    if (readDdlOption(aParser, 2))
        element->FDescription = aParser.CurrentTokenPtr();
    return element;
}

// '(' Column {',' Column} ')', each column added with aAdd.
template <class Add>
void readConstraintColumns(TqxSQLParser& aParser, TqxSqlTableConstraint* aConstraint, Add aAdd) {
    // aAdd is a pointer to a member function, which lets the same reader fill either the
    // constraint's own columns or the referenced ones. The two outer steps take the parentheses.
    aParser.StepToken();
    aParser.ReadList([&] { (aConstraint->*aAdd)(buildDdlColumn(aParser, aConstraint)); });
    aParser.StepToken();
}

// TableConstraint: [CONSTRAINT Name] (PrimaryKeyConstraint /
// UniqueConstraint / ForeignKeyConstraint / CheckConstraint).
TqxSqlTableConstraint* buildTableConstraint(TqxSQLParser& aParser, TqxSqlNode* aParent) {
    auto* constraint = new TqxSqlTableConstraint(aParent);
    // The name comes first in the text, so its code has to be read before the one that chooses the
    // kind.
    constraint->FName = readConstraintName(aParser);
    switch (aParser.ReadCode()) {
    case 0: // PRIMARY KEY ConstraintColumnList
        aParser.StepToken();
        aParser.StepToken();
        // Unlike the column form, nothing is marked as required here: the columns are just names,
        // and their elements are not looked up.
        constraint->FPrimaryKey = true;
        readConstraintColumns(aParser, constraint, &TqxSqlTableConstraint::AddColumn);
        break;
    case 1: // UNIQUE ConstraintColumnList
        aParser.StepToken();
        constraint->FUnique = true;
        readConstraintColumns(aParser, constraint, &TqxSqlTableConstraint::AddColumn);
        break;
    case 2: // FOREIGN KEY ConstraintColumnList REFERENCES Name
            // [ReferencedColumnList] {ON ...}
        aParser.StepToken();
        aParser.StepToken();
        constraint->FUpdateAction = raRestrict;
        constraint->FDeleteAction = raRestrict;
        readConstraintColumns(aParser, constraint, &TqxSqlTableConstraint::AddColumn);
        // Steps over REFERENCES, which stands between the two column lists. The first list went
        // through AddColumn; the optional second one goes through AddForeignColumn.
        aParser.StepToken();
        constraint->FForeignKeyTable = TqxSqlExprBuilder::BuildName(aParser);
        if (aParser.ReadCode() == 1)
            readConstraintColumns(aParser, constraint, &TqxSqlTableConstraint::AddForeignColumn);
        readReferentialActions(aParser, constraint->FUpdateAction, constraint->FDeleteAction);
        break;
    default: // CHECK '(' CondExp ')'
        aParser.StepToken();
        aParser.StepToken();
        constraint->SetCheck(TqxSqlExprBuilder::BuildCondExp(aParser, constraint));
        aParser.StepToken();
        break;
    }
    return constraint;
}

// ['(' ColumnNameList ')'] at a code already read as 1: the list of
// TqxSqlInsertItem under aOwner.
TqxSqlNodeList* buildDdlColumnNames(TqxSQLParser& aParser, TqxSqlNode* aOwner) {
    // The caller has already consumed the presence code, so reading it here again would take the
    // code of the next clause. This step is the opening parenthesis.
    aParser.StepToken();
    auto* columns = new TqxSqlNodeList(aOwner);
    aParser.ReadList([&] {
        auto* item = new TqxSqlInsertItem(columns);
        // The item joins the list before its name is read, so the list already holds it should
        // BuildName throw.
        columns->Add(item);
        item->FColumnName = TqxSqlExprBuilder::BuildName(aParser);
    });
    aParser.StepToken();
    return columns;
}

// TableOptions, each at most once and in this order.
void buildTableOptions(TqxSQLParser& aParser, TqxSqlCREATETABLE* aTable) {
    if (readDdlOption(aParser, 2))
        aTable->FTableDescription = aParser.CurrentTokenPtr();
    // The order of the pointers is the order of the clauses in the grammar: block size, initial
    // size, grow size. An absent size has still used up its code, so the loop goes on to the next
    // field and leaves this one as it was.
    int32_t* const sizes[] = {&aTable->FBlockSize, &aTable->FInitialSize, &aTable->FGrowSize};
    for (int32_t* size : sizes) {
        if (aParser.ReadCode() != 1)
            continue;
        stepSizeKeyword(aParser);
        *size = ddlNumber(aParser, INT32_MAX);
    }
    // [STORAGE [ENGINE] string]
    if (aParser.ReadCode() == 1) {
        aParser.StepToken();
        readDdlOption(aParser, 1);
        // STORAGE and the optional ENGINE are behind, so one more step reaches the string. The
        // encryption clause below works alike.
        aTable->FStorageEngine = stepToToken(aParser, 1);
    }
    // [ENCRYPTION [ENGINE] string [ENCRYPT WITH string]]
    if (aParser.ReadCode() == 1) {
        aParser.StepToken();
        readDdlOption(aParser, 1);
        aTable->FEncryptionEngine = stepToToken(aParser, 1);
        // ENCRYPT WITH and the string make 3 tokens, leaving the key string current. Its presence
        // code exists only inside the encryption clause, so it must not be read outside this
        // block.
        if (readDdlOption(aParser, 3))
            aTable->FEncryptionKey = aParser.CurrentTokenPtr();
    }
    // [DEFAULT ((CHARACTER SET string) / (CODEPAGE integer))]
    if (aParser.ReadCode() == 1) {
        aParser.StepToken();
        if (aParser.ReadCode() == 0) {
            // CHARACTER SET and its string are 3 tokens, against 2 for CODEPAGE and its number.
            aTable->FDefaultCharacterSet = stepToToken(aParser, 3);
        } else {
            stepToToken(aParser, 2);
            aTable->FDefaultCodepage = ddlNumber(aParser, INT32_MAX);
        }
    }
    // [DEFAULT ((COLLATION string) / (LOCALE integer)) CompareFlags]
    if (aParser.ReadCode() == 1) {
        aParser.StepToken();
        if (aParser.ReadCode() == 0) {
            aTable->FDefaultCollationName = stepToToken(aParser, 2);
        } else {
            stepToToken(aParser, 2);
            aTable->FDefaultLocale = uint32_t(ddlNumber(aParser, UINT32_MAX));
        }
        aTable->SetDefaultCompareFlags(new TqxSqlCompareFlags(aTable, aParser.BuildCompareFlags()));
    }
}

// CreateTable, after CREATE.
TqxSqlRootNode* buildCreateTable(TqxSQLParser& aParser, TqxSqlNode* aParent) {
    return buildDdlNode<TqxSqlCREATETABLE>(aParent, [&](TqxSqlCREATETABLE* table) {
        // [(GLOBAL / LOCAL) TEMPORARY]
        int32_t temporary = -1;
        // Two codes in a row: the first says whether the prefix is there, the second gives 0 for
        // GLOBAL or 1 for LOCAL. Without a prefix temporary stays -1 and neither name check below
        // runs.
        if (aParser.ReadCode() == 1) {
            temporary = aParser.ReadCode();
            aParser.StepToken();
            aParser.StepToken();
        }
        aParser.StepToken();
        // The name can be checked only once it is read, so the prefix is remembered until here. A
        // refused name throws, and buildDdlNode then frees the table.
        table->FTableName = TqxSqlQueryBuild::BuildQualifiedName(aParser, table->FDatabaseName);
        if (temporary == 0)
            qxSqlCheckGlobalTempName(table->FTableName);
        else if (temporary == 1)
            qxSqlCheckLocalTempName(table->FTableName);
        // Code 0 is the form with a list of elements, whose table options stand before the opening
        // parenthesis. Otherwise the table is made from a query, and options are not read.
        if (aParser.ReadCode() == 0) {
            buildTableOptions(aParser, table);
            aParser.StepToken();
            aParser.ReadList([&] {
                // Items of the three kinds may be mixed in one list, so the kind is read afresh
                // for each: a column, a table constraint, or the name of another table to clone.
                switch (aParser.ReadCode()) {
                case 0:
                    table->AddElement(buildTableElement(aParser, table));
                    break;
                case 1:
                    table->AddConstraint(buildTableConstraint(aParser, table));
                    break;
                default: {
                    aParser.StepToken();
                    // Declared inside the case so that a schema from an earlier clone entry cannot
                    // carry over to the next one.
                    const TTokenRecord* schema = nullptr;
                    const TTokenRecord* name =
                        TqxSqlQueryBuild::BuildQualifiedName(aParser, schema);
                    table->AddCloneName(schema, name);
                    break;
                }
                }
            });
            aParser.StepToken();
            // Leaves the callback alone; buildDdlNode still returns the finished table.
            return;
        }
        // ['(' ColumnNameList ')'] AS '(' Select ')' WITH [NO] DATA
        if (aParser.ReadCode() == 1)
            table->SetSubQueryColumnList(buildDdlColumnNames(aParser, table));
        // Passes AS and the opening parenthesis. After the query two more steps take the closing
        // parenthesis and WITH.
        aParser.StepToken();
        aParser.StepToken();
        table->SetSubQuery(TqxSqlQueryBuild::BuildSelect(aParser, table));
        aParser.StepToken();
        aParser.StepToken();
        // True for WITH NO DATA, false for WITH DATA. The step after it takes DATA, present in
        // both forms.
        table->FEmptySubQuery = readDdlOption(aParser, 1);
        aParser.StepToken();
    });
}

// CreateIndex, after CREATE.
TqxSqlRootNode* buildCreateIndex(TqxSQLParser& aParser, TqxSqlNode* aParent) {
    return buildDdlNode<TqxSqlCREATEINDEX>(aParent, [&](TqxSqlCREATEINDEX* index) {
        // The first code tells whether a qualifier was written, the second which one: 0 for
        // unique, otherwise primary. A plain index sets neither flag.
        if (aParser.ReadCode() == 1) {
            const bool unique = aParser.ReadCode() == 0;
            aParser.StepToken();
            (unique ? index->FUnique : index->FPrimary) = true;
        }
        aParser.StepToken();
        index->FIndexName = TqxSqlExprBuilder::BuildName(aParser);
        aParser.StepToken();
        index->FTableName = TqxSqlQueryBuild::BuildQualifiedName(aParser, index->FDatabaseName);
        aParser.StepToken();
        // IndexElement: Column OrderOptions
        aParser.ReadList([&] {
            auto* element = new TqxSqlIndexElement(index);
            // The element is added first and filled afterwards, and it is also the owner passed
            // for its column and order options.
            index->AddElement(element);
            element->SetCol(buildDdlColumn(aParser, element));
            // The options come back as plain values, so each has to be copied into the element by
            // hand; a new field in TqxSqlOrderOptionValues needs a line here too.
            const TqxSqlOrderOptionValues options =
                TqxSqlQueryBuild::BuildOrderOptions(aParser, element);
            element->SetCompareFlags(options.CompareFlags);
            element->FLocaleInt = options.Locale;
            element->FCollationName = options.CollationName;
            element->FIgnoreCase = options.IgnoreCase;
            element->FDescending = options.Descending;
            element->FNullBehaviour = options.NullBehaviour;
        });
        aParser.StepToken();
    });
}

// CreateView, after CREATE; the source runs from the CREATE token to the
// end of the query.
TqxSqlRootNode* buildCreateView(TqxSQLParser& aParser, TqxSqlNode* aParent, int32_t aCreate) {
    return buildDdlNode<TqxSqlCREATEVIEW>(aParent, [&](TqxSqlCREATEVIEW* view) {
        // Passes VIEW. The column list and the description are optional and come before the single
        // keyword that introduces the query.
        aParser.StepToken();
        view->FViewName = TqxSqlQueryBuild::BuildQualifiedName(aParser, view->FDatabaseName);
        if (aParser.ReadCode() == 1)
            view->SetColumnList(buildDdlColumnNames(aParser, view));
        if (readDdlOption(aParser, 2))
            view->FDescription = aParser.CurrentTokenPtr();
        aParser.StepToken();
        view->SetTableExp(TqxSqlQueryBuild::BuildTableExp(aParser, view));
        // TokenPosition is the index of the next token, hence the minus one. With CREATE at index
        // 0 and a query whose last token is 7, the position is 8 and tokens 0 to 7 are extracted.
        // This must run after the query is built, or the end would fall too early.
        view->FSource = aParser.Extract(aCreate, aParser.TokenPosition() - 1);
    });
}

// AliasPath: (character_string_literal [ENFORCE]) / MEMORY; the path token,
// nullptr for MEMORY.
const TTokenRecord* readAliasPath(TqxSQLParser& aParser, bool& aEnforce, bool& aInMemory) {
    // Both outputs are set on each call, so no stale flag survives, even on the early return for
    // MEMORY.
    aEnforce = false;
    aInMemory = aParser.ReadCode() == 1;
    aParser.StepToken();
    if (aInMemory)
        return nullptr;
    // The path token must be taken before the ENFORCE option is read, because that moves the
    // current token on to ENFORCE.
    const TTokenRecord* path = aParser.CurrentTokenPtr();
    aEnforce = readDdlOption(aParser, 1);
    return path;
}

// CreateAssembly, after CREATE: [SCRIPT / NET] ASSEMBLY Name
// [AUTHORIZATION Name] FROM character_string_literal.
TqxSqlRootNode* buildCreateAssembly(TqxSQLParser& aParser, TqxSqlNode* aParent) {
    return buildDdlNode<TqxsqlCREATEASSEMBLY>(aParent, [&](TqxsqlCREATEASSEMBLY* assembly) {
        if (aParser.ReadCode() == 1) {
            // Code 0 is SCRIPT and the other value NET. With neither word written the type keeps
            // whatever the node was constructed with.
            assembly->fAssemblyType = aParser.ReadCode() == 0 ? u"SCRIPT" : u"NET";
            aParser.StepToken();
        }
        aParser.StepToken();
        assembly->fAssemblyName = TqxSqlExprBuilder::BuildName(aParser);
        // The authorization name is accepted by the grammar but not stored; it is built here to
        // move the parser past it, so that the next two steps reach FROM and the path.
        if (readDdlOption(aParser, 1))
            TqxSqlExprBuilder::BuildName(aParser);
        assembly->fAssemblyPath = stepToToken(aParser, 2);
    });
}

// CreateAlias, after CREATE: ALIAS Name FROM AliasPath.
TqxSqlRootNode* buildCreateAlias(TqxSQLParser& aParser, TqxSqlNode* aParent) {
    return buildDdlNode<TqxSqlCREATEALIAS>(aParent, [&](TqxSqlCREATEALIAS* alias) {
        aParser.StepToken();
        alias->FAliasName = TqxSqlExprBuilder::BuildName(aParser);
        aParser.StepToken();
        alias->FAliasPath = readAliasPath(aParser, alias->FEnforce, alias->FInMemory);
    });
}

// The routine kinds of the procedural library.
TqxSqlRootNode* buildCreateRoutine(TqxSQLParser& aParser, TqxSqlNode* aParent, int32_t aCreate,
                                   TqxSqlRule aRule, TqxSqlCreateBuilder aBuilder,
                                   const char16_t* aName) {
    // aCreate is passed on because a builder may need the statement's text from its CREATE token,
    // as buildCreateView does; by now the parser stands past that token.
    if (aBuilder)
        return aBuilder(aParser, aParent, aCreate);
    // Raises instead of returning, which is why no return statement follows.
    TqxSqlExprBuilder::NotYetBuilt(aParser, aRule, aName);
}

// ALTER TABLE's column actions, FCol read: AlterColumnAction.
void buildAlterColumnAction(TqxSQLParser& aParser, TqxSqlALTERTABLE* aAlter) {
    // The general value for a column change; case 4 replaces it with its own. The remaining cases
    // keep saAlter and are told apart by the flag or value each one sets.
    aAlter->FAlteration = saAlter;
    const auto accessQualifier = [&] {
        // One code and one token are consumed whichever qualifier was written, so call this only
        // where the grammar has an AccessQualifier.
        aAlter->AccessQualifier = aParser.ReadCode() == 0 ? aqIgnore : aqRestrict;
        aParser.StepToken();
    };
    switch (aParser.ReadCode()) {
    case 0: { // SET DEFAULT DefaultValue
        aParser.StepToken();
        aParser.StepToken();
        TqxSqlLiteral* literal = nullptr;
        aAlter->FDefaultType = readDefaultValue(aParser, aAlter, literal);
        aAlter->SetDefaultValue(literal);
        break;
    }
    case 1: // DROP DEFAULT
        // The step counts in these cases are the number of words: 2 for DROP DEFAULT, 4 for DROP
        // CONSTRAINT NOT NULL and for ADD CONSTRAINT NOT NULL.
        stepToToken(aParser, 2);
        aAlter->FDropDefault = true;
        break;
    case 2: // DROP CONSTRAINT NOT NULL
        stepToToken(aParser, 4);
        aAlter->FDropRequired = true;
        break;
    case 3: // ADD CONSTRAINT NOT NULL
        stepToToken(aParser, 4);
        aAlter->FAddRequired = true;
        break;
    case 4: // SET DESCRIPTION character_string_literal
        aAlter->FAlteration = saSetColumnDescription;
        aAlter->FColumnDescription = stepToToken(aParser, 3);
        break;
    case 5: { // CAST [AS] DataType AccessQualifier WithBestFit
        aParser.StepToken();
        readDdlOption(aParser, 1);
        const TqxSqlDataTypeValues type = aParser.BuildDataType();
        // Marks that the type fields below hold a requested new type. The flags node is made just
        // when the type names compare flags, as in takeDataType.
        aAlter->FChangeType = true;
        aAlter->FDataType = type.FieldType;
        aAlter->FSize = type.Size;
        aAlter->FDecimalPlaces = type.Decimals;
        aAlter->FCharacterSet = type.CharacterSet;
        aAlter->FCodepage = type.CodePage;
        aAlter->FCollationName = type.CollationName;
        aAlter->FLocale = type.Locale;
        if (type.HasCompareFlags)
            aAlter->SetCompareFlags(new TqxSqlCompareFlags(aAlter, type.CompareFlags));
        accessQualifier();
        // Two words after the qualifier; the result of the option is the flag itself, so leaving
        // them out gives false.
        aAlter->BestFit = readDdlOption(aParser, 2);
        break;
    }
    default: // RENAME [TO] Name AccessQualifier
        aParser.StepToken();
        readDdlOption(aParser, 1);
        // The rename has its own flag besides FNewName, while FAlteration stays saAlter.
        aAlter->FChangeName = true;
        aAlter->FNewName = TqxSqlExprBuilder::BuildName(aParser);
        accessQualifier();
        break;
    }
}

// AlterTable, after ALTER: TABLE Name ['.' Name] AlterAction.
TqxSqlRootNode* buildAlterTable(TqxSQLParser& aParser, TqxSqlNode* aParent) {
    return buildDdlNode<TqxSqlALTERTABLE>(aParent, [&](TqxSqlALTERTABLE* alter) {
        aParser.StepToken();
        // Set before the action is read, so the actions without a qualifier keep aqNopref; CAST
        // and RENAME overwrite it.
        alter->AccessQualifier = aqNopref;
        alter->FTableName = TqxSqlQueryBuild::BuildQualifiedName(aParser, alter->FDatabaseName);
        switch (aParser.ReadCode()) {
        case 0: // ADD (([COLUMN] TableElement) / TableConstraint)
            aParser.StepToken();
            // Code 0 is a column, where the word COLUMN may be left out; otherwise a table
            // constraint follows and starts with its own optional name.
            if (aParser.ReadCode() == 0) {
                readDdlOption(aParser, 1);
                alter->FAlteration = saAdd;
                alter->SetElementToAdd(buildTableElement(aParser, alter));
            } else {
                alter->FAlteration = saAddConstraint;
                alter->SetConstraintToAdd(buildTableConstraint(aParser, alter));
            }
            break;
        case 1: // ALTER [COLUMN] Column AlterColumnAction
            aParser.StepToken();
            readDdlOption(aParser, 1);
            // The column has to be read before the action, since its name stands first in the
            // text.
            alter->SetCol(buildDdlColumn(aParser, alter));
            buildAlterColumnAction(aParser, alter);
            break;
        case 2: // DROP (([COLUMN IfExists] Column [RESTRICT]) / (CONSTRAINT IfExists
                // Name [RESTRICT]))
            aParser.StepToken();
            if (aParser.ReadCode() == 0) {
                alter->FAlteration = saDrop;
                // IF EXISTS is allowed only after the word COLUMN, so its code exists only then.
                // Reading it without COLUMN would swallow a code that belongs to what follows.
                if (readDdlOption(aParser, 1))
                    alter->FCheckExists = readDdlOption(aParser, 2);
                alter->SetCol(buildDdlColumn(aParser, alter));
            } else {
                alter->FAlteration = saDropConstraint;
                aParser.StepToken();
                alter->FCheckExists = readDdlOption(aParser, 2);
                alter->FConstraintToDrop = TqxSqlExprBuilder::BuildName(aParser);
            }
            // RESTRICT is not recorded in the node, but its code and token have to be consumed. It
            // closes both forms of DROP, so it is read once after the branch.
            readDdlOption(aParser, 1);
            break;
        case 3: // SET DESCRIPTION character_string_literal
            alter->FAlteration = saSetTableDescription;
            alter->FTableDescription = stepToToken(aParser, 3);
            break;
        default: // RENAME [TO] Name AccessQualifier
            alter->FAlteration = saRenameTable;
            aParser.StepToken();
            readDdlOption(aParser, 1);
            alter->FNewName = TqxSqlExprBuilder::BuildName(aParser);
            // The same rule as in the column rename: code 0 gives aqIgnore, otherwise aqRestrict,
            // with one token passed for either.
            alter->AccessQualifier = aParser.ReadCode() == 0 ? aqIgnore : aqRestrict;
            aParser.StepToken();
            break;
        }
    });
}

// AlterAlias, after ALTER: ALIAS Name SET ((PATH TO AliasPath) / (NAME TO
// Name)).
TqxSqlRootNode* buildAlterAlias(TqxSQLParser& aParser, TqxSqlNode* aParent) {
    return buildDdlNode<TqxSqlALTERALIAS>(aParent, [&](TqxSqlALTERALIAS* alias) {
        aParser.StepToken();
        alias->FAliasName = TqxSqlExprBuilder::BuildName(aParser);
        aParser.StepToken();
        // The choice is read before the two steps over PATH or NAME and TO, and kept, because the
        // value is needed only after them.
        const bool path = aParser.ReadCode() == 0;
        aParser.StepToken();
        aParser.StepToken();
        if (path) {
            bool inMemory = false;
            // readAliasPath needs a variable for the memory flag, but this statement has no field
            // taking it; MEMORY shows here as a null FAliasPath.
            alias->FAliasPath = readAliasPath(aParser, alias->FEnforce, inMemory);
        } else {
            alias->FAliasNewName = TqxSqlExprBuilder::BuildName(aParser);
        }
    });
}

// AlterSystemPassword, after ALTER: SYSTEMPASSWORD TO string [ENCRYPTION
// [ENGINE] string].
TqxSqlRootNode* buildAlterSystemPassword(TqxSQLParser& aParser, TqxSqlNode* aParent) {
    return buildDdlNode<TqxSqlAlterSystemPassword>(aParent, [&](TqxSqlAlterSystemPassword* node) {
        // SYSTEMPASSWORD, TO and the string: the third token is the password. The engine stays
        // unset unless an ENCRYPTION clause follows.
        node->FSystemPassword = stepToToken(aParser, 3);
        if (aParser.ReadCode() == 1) {
            aParser.StepToken();
            readDdlOption(aParser, 1);
            node->FEncryptionEngine = stepToToken(aParser, 1);
        }
    });
}

// DropRoutine, at its first code.
TqxSqlRootNode* buildDropRoutine(TqxSQLParser& aParser, TqxSqlNode* aParent) {
    return buildDdlNode<TqxSqlDROPROUTINE>(aParent, [&](TqxSqlDROPROUTINE* drop) {
        static constexpr TqxSqlRoutineType kTypes[] = {rtAny, rtProcedure, rtFunction};
        // The code picks from the table: 0 any routine, 1 a procedure, 2 a function. This is the
        // rule's own code, following the one BuildDrop read to get here, and the keyword is still
        // ahead, so it is stepped over below.
        const int32_t k = aParser.ReadCode();
        drop->FRoutineType = kTypes[k >= 0 && k < 3 ? k : 0];
        aParser.StepToken();
        drop->FCheckExists = readDdlOption(aParser, 2);
        drop->FRoutineName = TqxSqlQueryBuild::BuildQualifiedName(aParser, drop->FDatabaseName);
        // Restricting is the default. Two optional words follow, each with a code of its own: the
        // first changes nothing, and the second turns the flag off.
        drop->FRestrict = true;
        readDdlOption(aParser, 1);
        if (readDdlOption(aParser, 1))
            drop->FRestrict = false;
    });
}

} // namespace

TqxSqlDefaultType TqxSqlDdlBuild::BuildDefaultValue(TqxSQLParser& aParser, TqxSqlNode* aOwner,
                                                    TqxSqlLiteral*& aLiteral) {
    // Gives code outside this namespace the same reading of defaults. aLiteral is written only for
    // dtLiteral, so pass it in as nullptr.
    return readDefaultValue(aParser, aOwner, aLiteral);
}

void TqxSqlDdlBuild::SetCreateBuilder(TqxSqlRule aRule, TqxSqlCreateBuilder aBuilder) {
    // A later call for the same rule replaces the earlier builder, and nullptr brings back the
    // raise in buildCreateRoutine. A rule other than these three trips the assertion and stores
    // nothing.
    switch (aRule) {
    case grCreateFunction:
        gCreateFunctionBuilder = aBuilder;
        break;
    case grCreateProcedure:
        gCreateProcedureBuilder = aBuilder;
        break;
    case grCreateTrigger:
        gCreateTriggerBuilder = aBuilder;
        break;
    default:
        qxAssert(false);
    }
}

TqxSqlRootNode* TqxSqlDdlBuild::BuildCreate(TqxSQLParser& aParser, TqxSqlNode* aParent) {
    // Taken before the step, while the position is still that of CREATE itself; the view and
    // routine builders use it as the start of the statement's text.
    const int32_t create = aParser.TokenPosition();
    aParser.StepToken();
    // The case numbers are the positions of the alternatives in the grammar's CREATE rule, so a
    // change of order there has to be repeated here. The kind keyword itself is left for the
    // chosen builder to pass.
    switch (aParser.ReadCode()) {
    case 0:
        return buildCreateRoutine(aParser, aParent, create, grCreateFunction,
                                  gCreateFunctionBuilder, u"CreateFunction");
    case 1:
        return buildCreateIndex(aParser, aParent);
    case 2:
        return buildCreateRoutine(aParser, aParent, create, grCreateProcedure,
                                  gCreateProcedureBuilder, u"CreateProcedure");
    case 3:
        return buildCreateTable(aParser, aParent);
    case 4:
        return buildCreateRoutine(aParser, aParent, create, grCreateTrigger, gCreateTriggerBuilder,
                                  u"CreateTrigger");
    case 5:
        return buildCreateView(aParser, aParent, create);
    case 6:
        return buildCreateAssembly(aParser, aParent);
    default:
        return buildCreateAlias(aParser, aParent);
    }
}

TqxSqlRootNode* TqxSqlDdlBuild::BuildDrop(TqxSQLParser& aParser, TqxSqlNode* aParent) {
    aParser.StepToken();
    const int32_t k = aParser.ReadCode();
    // The routine rule has to be split off before the shared step, because it reads another code
    // for its kind and then steps over its keyword itself.
    if (k == 2)
        return buildDropRoutine(aParser, aParent);
    // Passes the one-word kind, TABLE, INDEX, TRIGGER, VIEW, ASSEMBLY or ALIAS, for all cases
    // below, whose callbacks start at IF EXISTS.
    aParser.StepToken();
    switch (k) {
    case 0: // TABLE IfExists Name ['.' Name] [RESTRICT]
        return buildDdlNode<TqxSqlDROPTABLE>(aParent, [&](TqxSqlDROPTABLE* drop) {
            drop->FCheckExists = readDdlOption(aParser, 2);
            drop->FTableName = TqxSqlQueryBuild::BuildQualifiedName(aParser, drop->FDatabaseName);
            readDdlOption(aParser, 1);
        });
    case 1: // INDEX IfExists Name '.' Name ['.' Name]
        return buildDdlNode<TqxSqlDROPINDEX>(aParent, [&](TqxSqlDROPINDEX* drop) {
            drop->FCheckExists = readDdlOption(aParser, 2);
            // The meaning of the first two names depends on whether a third follows, so they wait
            // in locals. T.I gives table T and index I; D.T.I gives database D, table T and index
            // I.
            const TTokenRecord* first = TqxSqlExprBuilder::BuildName(aParser);
            aParser.StepToken();
            const TTokenRecord* second = TqxSqlExprBuilder::BuildName(aParser);
            // The single token of this option is the second dot; the first one was stepped over
            // unconditionally, as an index is always named with its table.
            if (readDdlOption(aParser, 1)) {
                drop->FDatabaseName = first;
                drop->FTableName = second;
                drop->FIndexName = TqxSqlExprBuilder::BuildName(aParser);
            } else {
                drop->FTableName = first;
                drop->FIndexName = second;
            }
        });
    case 3: // TRIGGER IfExists Name ['.' Name]
        return buildDdlNode<TqxSqlDROPTRIGGER>(aParent, [&](TqxSqlDROPTRIGGER* drop) {
            drop->FCheckExists = readDdlOption(aParser, 2);
            drop->FTriggerName = TqxSqlQueryBuild::BuildQualifiedName(aParser, drop->FDatabaseName);
        });
    case 4: // VIEW IfExists Name ['.' Name] [RESTRICT]
        return buildDdlNode<TqxSqlDROPVIEW>(aParent, [&](TqxSqlDROPVIEW* drop) {
            drop->FCheckExists = readDdlOption(aParser, 2);
            drop->FViewName = TqxSqlQueryBuild::BuildQualifiedName(aParser, drop->FDatabaseName);
            readDdlOption(aParser, 1);
        });
    case 5: // ASSEMBLY IfExists Name
        return buildDdlNode<TqxsqlDROPASSEMBLY>(aParent, [&](TqxsqlDROPASSEMBLY* drop) {
            drop->fCheckExists = readDdlOption(aParser, 2);
            drop->fAssemblyName = TqxSqlExprBuilder::BuildName(aParser);
        });
    default: // ALIAS IfExists Name
        return buildDdlNode<TqxSqlDROPALIAS>(aParent, [&](TqxSqlDROPALIAS* drop) {
            drop->fCheckExists = readDdlOption(aParser, 2);
            drop->FAliasName = TqxSqlExprBuilder::BuildName(aParser);
        });
    }
}

TqxSqlRootNode* TqxSqlDdlBuild::BuildAlter(TqxSQLParser& aParser, TqxSqlNode* aParent) {
    aParser.StepToken();
    // As in BuildCreate, the keyword after ALTER is not yet passed, and each builder steps over it
    // itself.
    switch (aParser.ReadCode()) {
    case 0:
        return buildAlterTable(aParser, aParent);
    case 1:
        return buildAlterAlias(aParser, aParent);
    default:
        return buildAlterSystemPassword(aParser, aParent);
    }
}

TqxSqlRootNode* TqxSqlDdlBuild::BuildUse(TqxSQLParser& aParser, TqxSqlNode* aParent) {
    // USE (Name / DEFAULT_ALIAS)
    aParser.StepToken();
    auto* use = new TqxSqlUseAlias(aParent);
    // Code 0 is a named alias. For DEFAULT_ALIAS the keyword is merely passed and FAlias keeps its
    // constructed value, which is how the two forms are told apart.
    if (aParser.ReadCode() == 0)
        use->FAlias = TqxSqlExprBuilder::BuildName(aParser);
    else
        aParser.StepToken();
    return use;
}
