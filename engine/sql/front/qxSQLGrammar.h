// The grammar of the engine's SQL language, written once as a rule table.
//
// Each rule is given in the same notation as the language's reference:
//
//   SELECT, #OPT          a keyword token (matched by type)
//   '(' ';' '*' '||'      an operator token, by its text
//   identifier, eof ...   a token class (identifier, float_literal,
//                         unsigned_integer_literal, character_string_literal,
//                         quoted_name, quoted_temp_name,
//                         bracketed_binary_string_literal, eof)
//   Identifier            an identifier or a non-reserved keyword (types 239
//                         to 325); only the identifier test is noted as
//                         expected when it fails
//   CamelCase             another rule
//   a b                   sequence
//   a / b                 ordered choice
//   [a]  {a}  {a}+        optional, zero or more, one or more
//   a {s a}               one or more a separated by s; [a {s a}] allows none
//
// The table is read once per process into a tree of items that both passes
// of the parser walk (qxSQLParse.h): the recogniser tests tokens and writes
// one code per decision, a builder reads the same codes back in the same
// order. What each construct writes:
//
//   choice a / b / ...    k, the number of the alternative taken (from 0),
//                         then the codes of that alternative
//   [a]                   1 and the codes of a; 0 when a is absent
//   {a}, {a}+             1 before each repetition, 0 after the last
//   a {s a}               1, a; for each further a: 2, the codes of s, 1, a;
//                         finally 0, 0 ([a {s a}]: just 0 when empty)
//   token, sequence,      nothing
//   rule reference
#pragma once

#include <bitset>
#include <cstdint>
#include <string_view>
#include <vector>

#include "engine/sql/front/qxSQLTokenTypes.h"

// RULE(name, form): every rule of the language, in the order of its parts.
#define QX_SQL_GRAMMAR(RULE)                                                                       \
    /* Scripts, switches, statements, statement lists and blocks */                                \
    RULE(Script, "{SwitchL / SwitchT / OptionSwitch / SwitchV} [PrefixedStatement]"                \
                 " {';' [PrefixedStatement]} [';'] eof")                                           \
    RULE(SwitchL, "#L SwitchValue")                                                                \
    RULE(SwitchV, "#V SwitchValue")                                                                \
    RULE(SwitchT, "#T unsigned_integer_literal")                                                   \
    RULE(OptionSwitch, "#OPT '::' Identifier '::' Identifier ['=' character_string_literal]")      \
    RULE(SwitchValue, "'+' / '-'")                                                                 \
    RULE(PrefixedStatement, "{SwitchB / SwitchI / SwitchS} Statement")                             \
    RULE(SwitchB, "#B SwitchValue")                                                                \
    RULE(SwitchI, "#I SwitchValue")                                                                \
    RULE(SwitchS, "#S SwitchValue")                                                                \
    RULE(Statement, "InsertStatement / UpdateStatement / DeleteStatement / LogMessage"             \
                    " / CreateStatement / DropStatement / AlterStatement / AssertTable / TableExp" \
                    " / ReturnStatement / DeclareStatement / SetStatement / LeaveStatement"        \
                    " / IterateStatement / IfStatement / WhileStatement / RepeatStatement"         \
                    " / CallStatement / ProcedureCall / StartTransaction / CommitStatement"        \
                    " / RollbackStatement / TryStatement / SignalStatement / SetPasswords"         \
                    " / UseStatement / CompoundStatement / ExecuteImmediate / OpenStatement"       \
                    " / FetchStatement / CloseStatement / EnableDisableStatement")                 \
    RULE(StatementList, "Statement {';' Statement} ';'")                                           \
    RULE(BeginEndBlock, "BEGIN [[NOT] ATOMIC] StatementList END")                                  \
    RULE(CompoundStatement, "BeginEndBlock")                                                       \
    RULE(SingleStatementBlock, "Statement")                                                        \
    RULE(RoutineBody, "BeginEndBlock / SingleStatementBlock")                                      \
    /* Names and value expressions */                                                              \
    RULE(Name, "Identifier / quoted_name / quoted_temp_name")                                      \
    RULE(Column, "Name")                                                                           \
    RULE(ColumnAlias, "[AS] Column")                                                               \
    RULE(SimpleExpression, "Term {('+' / '-' / '||') Term}")                                       \
    RULE(SimpleExpressionList, "SimpleExpression {',' SimpleExpression}")                          \
    RULE(Term, "Factor {('*' / '/') Factor}")                                                      \
    RULE(Factor, "['-'] FactorPrimary")                                                            \
    RULE(FactorPrimary, "Literal / FieldRef / SimpleFunction / Aggregate / ParenFactor / '?'"      \
                        " / (':' Name)")                                                           \
    RULE(ParenFactor, "'(' (CondExp / Select) ')'")                                                \
    RULE(FieldRef, "Name ['.' ((Name ['.' Name]) / '*')] [ArgumentList]")                          \
    RULE(ArgumentList, "'(' [SimpleExpression {',' SimpleExpression}] ')'")                        \
    RULE(Aggregate, "(COUNT '(' ('*' / ([ALL / DISTINCT] SimpleExpression)) ')')"                  \
                    " / ((MIN / MAX / SUM / AVG / MED / STD / LIST) '(' [ALL / DISTINCT]"          \
                    " SimpleExpression ')')")                                                      \
    /* Literals */                                                                                 \
    RULE(Literal, "StringLiteral / IntegerLiteral / FloatLiteral / BooleanLiteral / DateLiteral"   \
                  " / TimeLiteral / TimestampLiteral / IntervalLiteral / BlobLiteral"              \
                  " / GuidLiteral / UnicodeLiteral / NULL")                                        \
    RULE(DefaultLiteral, "FloatLiteral / SignedIntegerLiteral / StringLiteral / DateLiteral"       \
                         " / TimeLiteral / TimestampLiteral / IntervalLiteral / BooleanLiteral"    \
                         " / BlobLiteral / GuidLiteral / NULL")                                    \
    RULE(StringLiteral, "{[N] character_string_literal}+")                                         \
    RULE(UnicodeLiteral, "U '&' {character_string_literal}+ [UESCAPE character_string_literal]")   \
    RULE(IntegerLiteral, "unsigned_integer_literal")                                               \
    RULE(SignedIntegerLiteral, "['-'] unsigned_integer_literal")                                   \
    RULE(FloatLiteral, "float_literal")                                                            \
    RULE(BooleanLiteral, "TRUE / FALSE / UNKNOWN")                                                 \
    RULE(DateLiteral, "DATE character_string_literal")                                             \
    RULE(TimeLiteral, "TIME character_string_literal")                                             \
    RULE(TimestampLiteral, "TIMESTAMP character_string_literal")                                   \
    RULE(GuidLiteral, "GUID character_string_literal")                                             \
    RULE(BlobLiteral, "(X {character_string_literal}+) / bracketed_binary_string_literal")         \
    RULE(IntervalLiteral, "INTERVAL ['+' / '-'] (('?' / (':' Name)) / character_string_literal)"   \
                          " DateTimeField [TO DateTimeField]")                                     \
    RULE(DateTimeField, "YEAR / MONTH / DAY / HOUR / MINUTE / SECOND")                             \
    /* Syntax functions */                                                                         \
    RULE(SimpleFunction, "(CASE CaseBody) / (CAST CastBody)"                                       \
                         " / ((CHARACTER_LENGTH / CHAR_LENGTH) '(' SimpleExpression"               \
                         " [USING (CHARACTERS / OCTETS)] ')')"                                     \
                         " / (OCTET_LENGTH '(' SimpleExpression ')') / (COALESCE CoalesceBody)"    \
                         " / (EXTRACT '(' DateTimeField FROM SimpleExpression ')')"                \
                         " / (NULLIF '(' SimpleExpression ',' SimpleExpression ')')"               \
                         " / (POSITION '(' SimpleExpression IN SimpleExpression"                   \
                         " [USING (CHARACTERS / OCTETS)] ')')"                                     \
                         " / (SUBSTRING '(' SimpleExpression FROM SimpleExpression"                \
                         " [FOR SimpleExpression] [USING (CHARACTERS / OCTETS)] ')')"              \
                         " / SYSTEM_ROW# / (TRIM '(' [LEADING / TRAILING / BOTH]"                  \
                         " [SimpleExpression] [FROM SimpleExpression] ')')")                       \
    RULE(CaseBody, "((SimpleExpression SimpleWhenClauseList) / WhenClauseList)"                    \
                   " [ELSE (NULL / SimpleExpression)] END")                                        \
    RULE(CastBody, "'(' (NULL / SimpleExpression) AS DataType ')'")                                \
    RULE(CoalesceBody, "'(' SimpleExpression {',' SimpleExpression} ')'")                          \
    RULE(WhenClauseList, "{WhenClause}+")                                                          \
    RULE(SimpleWhenClauseList, "{SimpleWhenClause}+")                                              \
    RULE(WhenClause, "WHEN CondExp THEN (NULL / SimpleExpression)")                                \
    RULE(SimpleWhenClause, "WHEN SimpleExpression THEN (NULL / SimpleExpression)")                 \
    /* Conditions */                                                                               \
    RULE(CondExp, "CondTerm {OR CondTerm}")                                                        \
    RULE(CondTerm, "CondFactor {AND CondFactor}")                                                  \
    RULE(CondFactor, "[NOT] CondPrimary")                                                          \
    RULE(CondPrimary, "ExistsClause / UniqueClause / ContainsClause / (SimpleExpression"           \
                      " [Comparison / ([NOT] BetweenClause) / ([NOT] LikeClause)"                  \
                      " / ([NOT] InClause) / MatchClause / IsClause])")                            \
    RULE(Comparison, "CompOp (AllOrAnyClause / SimpleExpression)")                                 \
    RULE(CompOp, "'=' / '<=' / '<' / '>' / '>=' / '<>' / '%' / '%%'")                              \
    RULE(AllOrAnyClause, "(ALL / ANY / SOME) '(' Select ')'")                                      \
    RULE(BetweenClause, "BETWEEN SimpleExpression AND SimpleExpression")                           \
    RULE(LikeClause, "LIKE SimpleExpression [ESCAPE SimpleExpression] [IGNORE CASE]")              \
    RULE(InClause, "IN '(' (Select / SimpleExpressionList) ')'")                                   \
    RULE(MatchClause, "MATCH [UNIQUE] [PARTIAL / FULL / SIMPLE] '(' Select ')'")                   \
    RULE(IsClause, "IS [NOT] (NULL / TRUE / FALSE / UNKNOWN)")                                     \
    RULE(ExistsClause, "EXISTS '(' Select ')'")                                                    \
    RULE(UniqueClause, "UNIQUE '(' TableExp ')'")                                                  \
    RULE(ContainsClause, "CONTAINS '(' Name ',' FullTextSearchExp ')'")                            \
    RULE(FullTextSearchExp, "[FullTextSearchTerm {OR FullTextSearchTerm}]")                        \
    RULE(FullTextSearchTerm, "[FullTextSearchFactor {AND FullTextSearchFactor}]")                  \
    RULE(FullTextSearchFactor, "[NOT] [STARTS WITH] SimpleExpression")                             \
    /* Queries */                                                                                  \
    RULE(Select, "SELECT [ALL / DISTINCT] [TOP (('?' / (':' Name)) / SimpleExpression"             \
                 " / unsigned_integer_literal) [PERCENT] [',' (('?' / (':' Name))"                 \
                 " / SimpleExpression / unsigned_integer_literal)]] SelectionList"                 \
                 " [INTO Name ['.' Name]] FROM TableRefList [WHERE CondExp]"                       \
                 " [GROUP BY GroupColumnList] [HAVING CondExp] [ORDER BY OrderList]")              \
    RULE(SelectionList, "Selection {',' Selection}")                                               \
    RULE(Selection, "'*' / (CondExp [ColumnAlias])")                                               \
    RULE(TableRefList, "TableRef {',' TableRef}")                                                  \
    RULE(TableRef, "(JoinTableExp / TableName) ['(' ColumnNameList ')']")                          \
    RULE(TableName, "(Name ['.' Name] [TableAlias]) / (TABLE '(' Name ['.' Name] '('"              \
                    " [SimpleExpression {',' SimpleExpression}] ')' ')' TableAlias)")              \
    RULE(TablePrimary, "TableName / ('(' TableExp ')' [TableAlias])")                              \
    RULE(TableAlias, "[AS] Name")                                                                  \
    RULE(ColumnNameList, "InsertItem {',' InsertItem}")                                            \
    RULE(InsertItem, "Name")                                                                       \
    RULE(JoinTableExp, "(TablePrimary JoinClause {JoinClause} [TableAlias])"                       \
                       " / ('(' TableExp ')' [TableAlias])")                                       \
    RULE(JoinClause, "(CROSS JOIN TablePrimary) / ([NATURAL] [INNER / (LEFT [OUTER])"              \
                     " / (RIGHT [OUTER]) / (FULL [OUTER])] JOIN TablePrimary"                      \
                     " [(ON CondExp) / (USING '(' UsingList ')')])")                               \
    RULE(UsingList, "UsingItem {',' UsingItem}")                                                   \
    RULE(UsingItem, "Name")                                                                        \
    RULE(TableExp, "((TablePrimary JoinClause {JoinClause} [TableAlias]) / NonJoinTableExp"        \
                   " / ('(' TableExp ')' [TableAlias])) {(UNION / EXCEPT) [ALL / DISTINCT]"        \
                   " NonJoinTableTerm}")                                                           \
    RULE(NonJoinTableExp, "NonJoinTableTerm")                                                      \
    RULE(NonJoinTableTerm, "NonJoinTablePrimary {INTERSECT [ALL / DISTINCT]"                       \
                           " NonJoinTablePrimary}")                                                \
    RULE(NonJoinTablePrimary, "Select / ('(' NonJoinTableExp ')')"                                 \
                              " / (TABLE '(' ProcedureCall ')')")                                  \
    RULE(GroupColumnList, "GroupColumn {',' GroupColumn}")                                         \
    RULE(GroupColumn, "Name ['.' Name] CollationClause")                                           \
    RULE(OrderList, "OrderItem {',' OrderItem}")                                                   \
    RULE(OrderItem, "(OrderColumn / unsigned_integer_literal) OrderOptions")                       \
    RULE(OrderColumn, "Name ['.' Name]")                                                           \
    RULE(OrderOptions, "CollationClause {IGNORE CASE} [ASC / DESC]"                                \
                       " [(NULLS (FIRST / LAST / ONLY)) / (NO NULLS)]")                            \
    RULE(CollationClause, "[((COLLATE character_string_literal)"                                   \
                          " / (LOCALE unsigned_integer_literal)) CompareFlags]")                   \
    RULE(CompareFlags, "{IGNORE ((KANA TYPE) / NONSPACE / SYMBOLS / WIDTH)}"                       \
                       " [USE STRING SORT]")                                                       \
    /* Data manipulation, transactions, table assertions */                                        \
    RULE(InsertStatement, "INSERT INTO Name ['.' Name] ((DEFAULT VALUES)"                          \
                          " / (['(' ColumnNameList ')'] (ValuesClause / TableExp)))")              \
    RULE(ValuesClause, "VALUES ('(' ValueList ')') {',' ('(' ValueList ')')}")                     \
    RULE(ValueList, "ValueItem {',' ValueItem}")                                                   \
    RULE(ValueItem, "DEFAULT / NULL / SimpleExpression")                                           \
    RULE(UpdateStatement, "UPDATE TableName SET UpdateList [WHERE CondExp]")                       \
    RULE(UpdateList, "UpdateItem {',' UpdateItem}")                                                \
    RULE(UpdateItem, "Name ['.' Name] '=' (NULL / SimpleExpression / DEFAULT)")                    \
    RULE(DeleteStatement, "DELETE FROM TableName [WHERE CondExp]")                                 \
    RULE(StartTransaction, "START TRANSACTION [SERIALIZABLE / SNAPSHOT]")                          \
    RULE(CommitStatement, "COMMIT [WORK]")                                                         \
    RULE(RollbackStatement, "ROLLBACK [WORK]")                                                     \
    RULE(AssertTable, "ASSERT TABLE Name '=' TABLE Name [IGNORE ORDER]")                           \
    /* Table definition */                                                                         \
    RULE(CreateStatement, "CREATE (CreateFunction / CreateIndex / CreateProcedure / CreateTable"   \
                          " / CreateTrigger / CreateView / CreateAssembly / CreateAlias)")         \
    RULE(CreateTable, "[(GLOBAL / LOCAL) TEMPORARY] TABLE Name ['.' Name]"                         \
                      " ((TableOptions '(' (TableElement / TableConstraint"                        \
                      " / (LIKE Name ['.' Name])) {',' (TableElement / TableConstraint"            \
                      " / (LIKE Name ['.' Name]))} ')')"                                           \
                      " / (['(' ColumnNameList ')'] AS '(' Select ')' WITH [NO] DATA))")           \
    RULE(TableOptions, "[DESCRIPTION character_string_literal]"                                    \
                       " [(BLOCKSIZE / (BLOCK [SIZE])) unsigned_integer_literal]"                  \
                       " [(INITIALSIZE / (INITIAL [SIZE])) unsigned_integer_literal]"              \
                       " [(GROWSIZE / (GROW [SIZE])) unsigned_integer_literal]"                    \
                       " [STORAGE [ENGINE] character_string_literal]"                              \
                       " [ENCRYPTION [ENGINE] character_string_literal"                            \
                       " [ENCRYPT WITH character_string_literal]]"                                 \
                       " [DEFAULT ((CHARACTER SET character_string_literal)"                       \
                       " / (CODEPAGE unsigned_integer_literal))]"                                  \
                       " [DEFAULT ((COLLATION character_string_literal)"                           \
                       " / (LOCALE unsigned_integer_literal)) CompareFlags]")                      \
    RULE(TableElement, "Column DataType [DEFAULT DefaultValue] [NOT NULL]"                         \
                       " {[CONSTRAINT Name] ((PRIMARY KEY) / UNIQUE / (CHECK '(' CondExp ')'))}"   \
                       " [[CONSTRAINT Name] REFERENCES Name ['(' Column ')']"                      \
                       " {ON ((UPDATE ReferentialAction) / (DELETE ReferentialAction))}]"          \
                       " [DESCRIPTION character_string_literal]")                                  \
    RULE(DefaultValue, "NULL / DefaultLiteral / EMPTY / CURRENT_DATE / CURRENT_TIME / LOCALTIME"   \
                       " / CURRENT_TIMESTAMP / LOCALTIMESTAMP / NEWGUID / CURRENT_USER / USER"     \
                       " / SESSION_USER")                                                          \
    RULE(ReferentialAction, "CASCADE / RESTRICT / (SET NULL) / (SET DEFAULT)")                     \
    RULE(TableConstraint, "[CONSTRAINT Name] (PrimaryKeyConstraint / UniqueConstraint"             \
                          " / ForeignKeyConstraint / CheckConstraint)")                            \
    RULE(PrimaryKeyConstraint, "PRIMARY KEY ConstraintColumnList")                                 \
    RULE(UniqueConstraint, "UNIQUE ConstraintColumnList")                                          \
    RULE(ForeignKeyConstraint, "FOREIGN KEY ConstraintColumnList REFERENCES Name"                  \
                               " [ReferencedColumnList] {ON ((UPDATE ReferentialAction)"           \
                               " / (DELETE ReferentialAction))}")                                  \
    RULE(CheckConstraint, "CHECK '(' CondExp ')'")                                                 \
    RULE(ConstraintColumnList, "'(' Column {',' Column} ')'")                                      \
    RULE(ReferencedColumnList, "'(' Column {',' Column} ')'")                                      \
    RULE(CreateIndex, "[UNIQUE / PRIMARY] INDEX Name ON Name ['.' Name]"                           \
                      " '(' IndexElement {',' IndexElement} ')'")                                  \
    RULE(IndexElement, "Column OrderOptions")                                                      \
    RULE(AlterStatement, "ALTER (AlterTable / AlterAlias / AlterSystemPassword)")                  \
    RULE(AlterTable, "TABLE Name ['.' Name] AlterAction")                                          \
    RULE(AlterAction, "(ADD (([COLUMN] TableElement) / TableConstraint))"                          \
                      " / (ALTER [COLUMN] Column AlterColumnAction)"                               \
                      " / (DROP (([COLUMN IfExists] Column [RESTRICT])"                            \
                      " / (CONSTRAINT IfExists Name [RESTRICT])))"                                 \
                      " / (SET DESCRIPTION character_string_literal)"                              \
                      " / (RENAME [TO] Name AccessQualifier)")                                     \
    RULE(AlterColumnAction, "(SET DEFAULT DefaultValue) / (DROP DEFAULT)"                          \
                            " / (DROP CONSTRAINT NOT NULL) / (ADD CONSTRAINT NOT NULL)"            \
                            " / (SET DESCRIPTION character_string_literal)"                        \
                            " / (CAST [AS] DataType AccessQualifier WithBestFit)"                  \
                            " / (RENAME [TO] Name AccessQualifier)")                               \
    RULE(AccessQualifier, "IGNORE / RESTRICT")                                                     \
    RULE(WithBestFit, "[WITH BESTFIT]")                                                            \
    RULE(IfExists, "[IF EXISTS]")                                                                  \
    /* Data types */                                                                               \
    RULE(DataType, "NumericType / StringType / DateTimeType / BooleanType / BlobType"              \
                   " / RowVersionGuidType")                                                        \
    RULE(NumericType, "TINYINT / BYTE / WORD / DWORD / INT / INTEGER / SMALLINT / SHORTINT"        \
                      " / LARGEINT / BIGINT / (AUTOINC ['(' unsigned_integer_literal"              \
                      " [',' unsigned_integer_literal] ')']) / (FLOAT FloatPrecision) / REAL"      \
                      " / (DOUBLE PRECISION) / EXTENDED / MONEY / (NUMERIC PrecisionScale)"        \
                      " / (DECIMAL PrecisionScale) / (DEC PrecisionScale)")                        \
    RULE(FloatPrecision, "['(' unsigned_integer_literal ')']")                                     \
    RULE(PrecisionScale, "['(' unsigned_integer_literal [',' unsigned_integer_literal] ')']")      \
    RULE(StringType, "(CharacterStringType / NationalStringType)"                                  \
                     " [((COLLATE character_string_literal) / (LOCALE unsigned_integer_literal))"  \
                     " CompareFlags]")                                                             \
    RULE(CharacterStringType,                                                                      \
         "((TEXT LargeObjectLength)"                                                               \
         " / (CHARACTER LARGE OBJECT LargeObjectLength)"                                           \
         " / (CHAR LARGE OBJECT LargeObjectLength) / (CLOB LargeObjectLength)"                     \
         " / (SHORTSTRING StringLength) / (((CHAR [VARYING])"                                      \
         " / (CHARACTER [VARYING]) / VARCHAR) StringLength) / SINGLECHAR"                          \
         " / (NULLSTRING StringLength)) [(CHARACTER SET"                                           \
         " character_string_literal) / (CODEPAGE unsigned_integer_literal)]")                      \
    RULE(NationalStringType, "(((NCHAR [VARYING]) / NVARCHAR / (NATIONAL (CHARACTER / CHAR)"       \
                             " [VARYING])) StringLength) / (NTEXT LargeObjectLength)"              \
                             " / (NATIONAL CHARACTER LARGE OBJECT LargeObjectLength)"              \
                             " / (NCHAR LARGE OBJECT LargeObjectLength)"                           \
                             " / (NCLOB LargeObjectLength) / NSINGLECHAR")                         \
    RULE(StringLength, "['(' unsigned_integer_literal ')']")                                       \
    RULE(LargeObjectLength, "['(' unsigned_integer_literal ')']")                                  \
    RULE(ByteArraySize, "'(' unsigned_integer_literal ')'")                                        \
    RULE(BlobType, "(BLOB LargeObjectLength) / (BINARY LARGE OBJECT LargeObjectLength)"            \
                   " / (IMAGE LargeObjectLength) / (BYTEARRAY ByteArraySize)")                     \
    RULE(DateTimeType, "DATE / TIME / DATETIME / TIMESTAMP")                                       \
    RULE(BooleanType, "BOOL / BOOLEAN")                                                            \
    RULE(RowVersionGuidType, "RECREV / GUID")                                                      \
    /* Routines, triggers and procedural statements */                                             \
    RULE(CreateFunction, "FUNCTION Name ['.' Name] '(' [(Name [AS] DataType)"                      \
                         " {',' (Name [AS] DataType)}] ')' RETURNS (DataType / TABLE)"             \
                         " RoutineCharacteristics [DESCRIPTION character_string_literal] [AS]"     \
                         " (BeginEndBlock / (RETURN (ParenSelect / CondExp))"                      \
                         " / (EXTERNAL [NAME Name ['.' Name ['.' Name]]]))")                       \
    RULE(CreateProcedure, "PROCEDURE Name ['.' Name] '(' [(ParameterMode Name DataType)"           \
                          " {',' (ParameterMode Name DataType)}] ')' RoutineCharacteristics"       \
                          " [DESCRIPTION character_string_literal] [AS]"                           \
                          " (RoutineBody / (EXTERNAL [NAME Name ['.' Name ['.' Name]]]))")         \
    RULE(ParameterMode, "[IN / OUT / INOUT]")                                                      \
    RULE(RoutineCharacteristics, "{RoutineCharacteristic}")                                        \
    RULE(RoutineCharacteristic, "LanguageClause / DeterministicClause / DataAccessClause"          \
                                " / NullCallClause")                                               \
    RULE(LanguageClause, "LANGUAGE (SQL / CLR)")                                                   \
    RULE(DeterministicClause, "[NOT] DETERMINISTIC")                                               \
    RULE(DataAccessClause, "(NO SQL) / (CONTAINS SQL) / (READS SQL DATA)"                          \
                           " / (MODIFIES SQL DATA)")                                               \
    RULE(NullCallClause, "(RETURNS NULL ON NULL INPUT) / (CALLED ON NULL INPUT)")                  \
    RULE(ParenSelect, "('(' ParenSelect ')') / Select")                                            \
    RULE(CreateTrigger, "TRIGGER Name ['.' Name] (BEFORE / AFTER)"                                 \
                        " (INSERT / (UPDATE [OF ColumnNameList]) / DELETE)"                        \
                        " {',' (INSERT / (UPDATE [OF ColumnNameList]) / DELETE)} ON Name"          \
                        " [REFERENCING {(OLD [ROW] [AS] Name) / (NEW [ROW] [AS] Name)}+]"          \
                        " [DESCRIPTION character_string_literal] [AS] [FOR EACH ROW]"              \
                        " [WHEN '(' CondExp ')'] RoutineBody")                                     \
    RULE(DeclareStatement, "DECLARE Identifier {',' Identifier}"                                   \
                           " ((DataType [DEFAULT DefaultValue]) / (CURSOR FOR Select))")           \
    RULE(SetStatement, "SET (Name ['.' Name]) '=' (NULL / DEFAULT / CondExp)")                     \
    RULE(IfStatement, "IF CondExp THEN StatementList {ELSEIF CondExp THEN StatementList}"          \
                      " [ELSE StatementList] END IF")                                              \
    RULE(WhileStatement, "WHILE CondExp DO StatementList END WHILE")                               \
    RULE(RepeatStatement, "REPEAT StatementList UNTIL CondExp END REPEAT")                         \
    RULE(LeaveStatement, "LEAVE")                                                                  \
    RULE(IterateStatement, "ITERATE")                                                              \
    RULE(ReturnStatement, "RETURN [CondExp / ReturnQuery]")                                        \
    RULE(ReturnQuery, "('(' ReturnQuery ')') / TableExp")                                          \
    RULE(CallStatement, "CALL Name ['.' Name] '(' [SimpleExpression {',' SimpleExpression}] ')'")  \
    RULE(ProcedureCall, "Name ['.' Name] '(' [SimpleExpression {',' SimpleExpression}] ')'")       \
    RULE(OpenStatement, "OPEN Identifier")                                                         \
    RULE(FetchStatement, "FETCH [CURRENT / NEXT / PRIOR / FIRST / LAST"                            \
                         " / (ABSOLUTE SimpleExpression) / (RELATIVE SimpleExpression)]"           \
                         " FROM Identifier INTO Identifier {',' Identifier}")                      \
    RULE(CloseStatement, "CLOSE Identifier")                                                       \
    RULE(TryStatement, "TRY StatementList {CATCH CondExp [StatementList]}+ END")                   \
    RULE(SignalStatement, "SIGNAL SimpleExpression")                                               \
    RULE(ExecuteImmediate, "EXECUTE IMMEDIATE SimpleExpression")                                   \
    RULE(LogMessage, "LOGMESSAGE '(' [SimpleExpression {',' SimpleExpression}] ')'")               \
    RULE(EnableDisableStatement, "(ENABLE / DISABLE) (TRIGGER / PROCEDURE / FUNCTION)"             \
                                 " (ALL / Name)")                                                  \
    /* DROP, views, aliases, assemblies, passwords, USE */                                         \
    RULE(DropStatement, "DROP ((TABLE IfExists Name ['.' Name] [RESTRICT])"                        \
                        " / (INDEX IfExists Name '.' Name ['.' Name]) / DropRoutine"               \
                        " / (TRIGGER IfExists Name ['.' Name])"                                    \
                        " / (VIEW IfExists Name ['.' Name] [RESTRICT])"                            \
                        " / (ASSEMBLY IfExists Name) / (ALIAS IfExists Name))")                    \
    RULE(DropRoutine, "(ROUTINE / PROCEDURE / FUNCTION) IfExists Name ['.' Name] [RESTRICT]"       \
                      " [NORESTRICT]")                                                             \
    RULE(CreateView, "VIEW Name ['.' Name] ['(' ColumnNameList ')']"                               \
                     " [DESCRIPTION character_string_literal] AS TableExp")                        \
    RULE(CreateAlias, "ALIAS Name FROM AliasPath")                                                 \
    RULE(AlterAlias, "ALIAS Name SET ((PATH TO AliasPath) / (NAME TO Name))")                      \
    RULE(AliasPath, "(character_string_literal [ENFORCE]) / MEMORY")                               \
    RULE(CreateAssembly, "[SCRIPT / NET] ASSEMBLY Name [AUTHORIZATION Name]"                       \
                         " FROM character_string_literal")                                         \
    RULE(AlterSystemPassword, "SYSTEMPASSWORD TO character_string_literal"                         \
                              " [ENCRYPTION [ENGINE] character_string_literal]")                   \
    RULE(SetPasswords, "SET PASSWORDS [[ADD / REMOVE] PasswordList]")                              \
    RULE(PasswordList, "character_string_literal {',' character_string_literal}")                  \
    RULE(UseStatement, "USE (Name / DEFAULT_ALIAS)")

// The rules, named gr + the rule's name.
enum TqxSqlRule : int32_t {
// Keeps the name and drops the form, so RULE(SwitchL, "#L SwitchValue") becomes grSwitchL. The
// name is pasted as written, and since the enum is unscoped the gr names land in the enclosing
// scope. A new rule needs no edit here: one RULE line gives it both its number and its table
// entry. Its name needs at least one lower-case letter, must not be Identifier and must not equal
// a token class, because ReadWord would otherwise read a reference to it as something else.
#define QX_SQL_RULE_ENUM(name, form) gr##name,
    // Numbers follow the order of the RULE lines from 0: Script is 0, SwitchL 1, SwitchV 2,
    // SwitchT 3. References in forms are found by name, so a rule may be used above or below its
    // own line, but moving or inserting a line shifts the values of the rules behind it. A stored
    // number therefore fits only the table it was made with. grRuleCount comes out as the number
    // of rules because it follows the last of them; it bounds the loops over the rules, sizes
    // RuleItem and is compared with the size of kRules.
    QX_SQL_GRAMMAR(QX_SQL_RULE_ENUM)
#undef QX_SQL_RULE_ENUM
        grRuleCount
};

// One item of a rule's form. Items of one rule lie together in the table;
// an item refers to its parts by their indices.
enum class TqxSqlItemKind : uint8_t {
    // A leaf that matches one token type. It comes from three spellings in a form: a class name
    // such as eof, an operator in single quotes, or an upper-case keyword such as #T. SwitchT, "#T
    // unsigned_integer_literal", therefore holds two of these leaves under a Sequence. First has
    // just the one bit, Nullable stays false and FailNotes is that single type. The leaf writes no
    // code because the form already fixes the type; where several types are possible, as in "'+' /
    // '-'", the code comes from the Choice above it. Parts is empty.
    Token,      // Value: the token type
    // A leaf kept apart from Token because it covers many types. First gets the identifier bit and
    // the bits from tkFirstNonReservedKeyword to tkLastKeyword; with the range 239 to 325 given
    // above that is 87 keywords and 88 bits in all. FailNotes holds only tkIdentifier, so a failed
    // test does not list 87 keywords as expected. In a form the capital letter matters: Identifier
    // gives this kind, while identifier is a token class and gives a Token for the one type
    // tkIdentifier. Value stays 0 and Parts is empty.
    Identifier, // an identifier or a non-reserved keyword
    // A reference resolved in two steps: Value gives the rule and RuleItem[Value] the item of its
    // form. The detour lets a form mention a rule that is read later, and it lets rules refer back
    // to each other, as ParenFactor does to CondExp, which reaches ParenFactor again through
    // Factor. A walk that follows this kind is therefore not bounded by the depth of one form.
    // Parts is empty. A form may be nothing but a reference: the item of CompoundStatement is
    // itself a Rule item with Value grBeginEndBlock.
    Rule,       // Value: the TqxSqlRule
    // Has at least two parts, since ReadSequence returns a single item unwrapped and reports an
    // empty sequence. The parts are counted after folding: StatementList, "Statement {';'
    // Statement} ';'", has two, a List and the final ';'. The item is nullable only when each part
    // is. First collects the parts up to and including the first one that needs a token, and
    // FailNotes stops at the same place: for "['-'] FactorPrimary" both take in the minus and what
    // FactorPrimary contributes. A sequence in parentheses stays nested as a part of its own.
    Sequence,   // Parts: the items in order
    // Has at least two alternatives; ReadChoice returns a lone one unwrapped, so parentheses
    // around a single alternative add no item and no code. The position in Parts is the number
    // written for the alternative: in CompOp '=' is 0, '<=' is 1 and '%%' is 7. Reordering a form
    // therefore changes the codes, and code that switches on the number has to follow. A choice in
    // parentheses inside another is not flattened and writes its own number after the outer one.
    // One nullable alternative makes the whole item nullable, and FailNotes ends after the first
    // such alternative.
    Choice,     // Parts: the alternatives in order
    // Nullable whatever its part is, while First and FailNotes are those of the part alone. For
    // "[ALL / DISTINCT]" the part is a Choice, and the codes are 0 when neither word is there, 1 0
    // for ALL and 1 1 for DISTINCT. The leading 1 is needed because the part may write nothing
    // itself: in "[AS] Column" it is the one trace in the codes that AS was present. The brackets
    // may hold a whole sequence, as in "[ELSE (NULL / SimpleExpression)]", where ELSE NULL writes
    // 1 0. A List directly in the brackets becomes an OptList instead.
    Optional,   // Parts[0]
    // Matches zero or more rounds, so it is nullable; the 1 before each round and the closing 0
    // are how a reader of the codes finds the end. PrefixedStatement starts with "{SwitchB /
    // SwitchI / SwitchS}", and the text #B+ #S- writes 1 0 0 for the first switch, 1 2 1 for the
    // second and 0 to stop: round mark, number of the switch, then the sign's number from
    // SwitchValue. A Repeat that follows a copy of the second part of its own two-part body is
    // folded into a List, so this kind remains for the other repetitions.
    Repeat,     // {a}: Parts[0]
    // Read like Repeat but for the plus right after the closing brace, and it writes the same
    // marks. The difference is that Nullable stays false even if the part could match nothing, so
    // a Sequence stops collecting First here. StringLiteral, "{[N] character_string_literal}+",
    // shows the codes: N'a' 'b' writes 1 1 for the round with N, 1 0 for the round without it and
    // 0 to end, so 1 1 1 0 0. ReadSequence looks only for Repeat when folding, so a form such as
    // "a {s a}+" stays a Sequence of two parts.
    Repeat1,    // {a}+: Parts[0]
    // Made when a Repeat of a two-part sequence follows an item equal to the second part. The
    // separator need not be a comma: SimpleExpression, "Term {('+' / '-' / '||') Term}", is a List
    // whose separator is a Choice. For a - b + c the codes are 1 and those of a, then 2 1 for the
    // minus, 1 and those of b, 2 0 for the plus, 1 and those of c, and 0 0 at the end. A body of
    // three parts, as in NonJoinTableTerm, is left as a Repeat.
    List,       // a {s a}: Parts[0] the item, Parts[1] the separator
    // Has the same two parts as the List it is made from, item first and separator second, but is
    // always nullable. The first number tells empty from filled: for ArgumentList the text ()
    // writes just 0, (x) writes 1, the codes of x and 0 0, and (x, y) writes 1, x, 2, 1, y and 0
    // 0, since the comma itself writes nothing. An Optional around a List would put one more 1 in
    // front. That happens where the brackets hold a reference to a list rule, because only a list
    // written directly inside them gets this kind.
    OptList,    // [a {s a}]
};

// Index of the "no token" bit of First (past the last token).
inline constexpr size_t qxSqlNoTokenType = qxSqlTokenTypeCount;

// Filled in three stages: TGrammarReader sets Kind, Value and Parts, computeFirstSets settles
// Nullable and First, and computeFailNotes comes last. First and Nullable belong together: a token
// outside First rules the item out only if Nullable is false. First and FailNotes answer different
// questions and differ in size. For Name, "Identifier / quoted_name / quoted_temp_name", First has
// the 88 bits of Identifier and two more, while FailNotes has three entries in the order of the
// alternatives. FailNotes may also name a type twice, as the lists of the parts are joined without
// removing repeats.
struct TqxSqlGrammarItem {
    // Has no initial value, so whoever creates an item must set it before it is read; in the
    // reader Add does so. The kind decides how the rest is used: Token and Rule read Value,
    // Identifier needs neither Value nor Parts, Sequence and Choice have two or more parts,
    // Optional, Repeat and Repeat1 one, List and OptList two. A new kind needs a case in
    // computeFirstSets, whose switch has no default and would leave the item not nullable with an
    // empty First, while computeFailNotes would take the notes of its Parts[0].
    TqxSqlItemKind Kind;
    // A token type or a rule number depending on Kind, and 0 for the other kinds. The two
    // numberings overlap, so a Value means nothing without its Kind; in a Rule item 0 is a
    // reference to Script. Both uses are positions: computeFirstSets sets bit Value of First,
    // where bitset::set throws std::out_of_range past the end, and RuleItem[Value] is indexed
    // without a check. A token type must also fit in 16 bits, as FailNotes stores it as uint16_t.
    // Same compares Value for every kind, which works because unused values are 0 throughout.
    int32_t Value = 0;
    // Indices of the parts in TqxSqlGrammar::Items.
    std::vector<int32_t> Parts;
    // Whether the item can match without a token.
    bool Nullable = false;
    // The token types the item can start with.
    std::bitset<qxSqlTokenTypeCount + 1> First;
    // The types the item notes as expected, in order, when tried at a token
    // it cannot start with: every test it makes there fails, so these are
    // the same whatever that token is.
    std::vector<uint16_t> FailNotes;
};

// The tree as one flat table plus its entry points. Items refer to each other by index and not by
// address, so the table may grow while it is being read, and the whole struct can be copied or
// moved without repairing links. A walk starts at RuleItem[rule] and goes down through Parts, or
// through RuleItem again when it meets a Rule item. RuleItem starts as zeros, and 0 is a real
// index, so an entry that was not filled cannot be told from a filled one. qxSqlGrammar fills the
// entries before it returns the grammar as const.
struct TqxSqlGrammar {
    // Parts come before the item that holds them, so the item of a whole form is the last of its
    // block. Script shows the layout: the four switch references are 0 to 3, their Choice 4, the
    // Repeat 5, and the item of the form is 17, after which SwitchL starts at 18. Folding appends
    // the List as a new item and leaves the replaced Repeat and its body in place, so items 9 to
    // 12 cannot be reached from 17. A loop over the table meets those too, and its size is not the
    // number of items in use.
    std::vector<TqxSqlGrammarItem> Items;
    // The item of each rule's form, by TqxSqlRule.
    int32_t RuleItem[grRuleCount] = {};
};

// The grammar read from the table, made once per process; every rule
// reference, keyword and operator of the table is checked while it is read.
const TqxSqlGrammar& qxSqlGrammar();
// The rule's name ("Select") and its form as written in the table.
std::string_view qxSqlRuleName(TqxSqlRule aRule);
// Gives the text as it stands in the table, before folding, so StatementList still shows its
// braces. The compiler joins adjacent string literals, so a form spread over several lines comes
// back as one string; the blank at the start of a continued piece keeps the words on both sides
// apart. The view points at static storage and stays valid for the whole run. aRule is used as an
// array index without a check, so it must be 0 or more and below grRuleCount, which is itself no
// rule. A call does not build the grammar.
std::string_view qxSqlRuleForm(TqxSqlRule aRule);
