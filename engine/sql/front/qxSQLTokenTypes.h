// The SQL token types: the terminal symbols shared by the scanner, the
// parser engine and the grammar's builders.
//
// Each type has a fixed number and a name. Types 0 to 11 are token kinds,
// 12 to 33 operators, 34 to 325 keywords, whose name is also their spelling
// in upper case. Types 34 to 240 are the reserved keywords; 239 to 325 the
// non-reserved ones, which the grammar also takes where an identifier may
// stand (the two ranges share "#B" and "#I"); 239 to 245 are the script
// switches. The list below is the only place where a number or a name is
// written; the enumeration and the name table are made from it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <iterator>
#include <string_view>

// ENTRY(identifier, number, name)
#define QX_SQL_TOKEN_TYPES(ENTRY)                                                                  \
    ENTRY(Eof, 0, u"<eof>")                                                                        \
    ENTRY(Identifier, 1, u"<identifier>")                                                          \
    ENTRY(FloatLiteral, 2, u"<float_literal>")                                                     \
    ENTRY(UnsignedIntegerLiteral, 3, u"<unsigned_integer_literal>")                                \
    ENTRY(CharacterStringLiteral, 4, u"<character_string_literal>")                                \
    ENTRY(QuotedTempName, 5, u"<quoted_temp_name>")                                                \
    ENTRY(QuotedName, 6, u"<quoted_name>")                                                         \
    ENTRY(BracketedBinaryStringLiteral, 7, u"<bracketed_binary_string_literal>")                   \
    ENTRY(Comment1, 8, u"<comment1>")                                                              \
    ENTRY(Comment2, 9, u"<comment2>")                                                              \
    ENTRY(Comment3, 10, u"<comment3>")                                                             \
    ENTRY(WhiteSpace, 11, u"<white_space>")                                                        \
    ENTRY(PercentPercent, 12, u"%%")                                                               \
    ENTRY(ColonColon, 13, u"::")                                                                   \
    ENTRY(LessEqual, 14, u"<=")                                                                    \
    ENTRY(GreaterEqual, 15, u">=")                                                                 \
    ENTRY(NotEqual, 16, u"<>")                                                                     \
    ENTRY(Concat, 17, u"||")                                                                       \
    ENTRY(Percent, 18, u"%")                                                                       \
    ENTRY(Ampersand, 19, u"&")                                                                     \
    ENTRY(Slash, 20, u"/")                                                                         \
    ENTRY(Semicolon, 21, u";")                                                                     \
    ENTRY(Question, 22, u"?")                                                                      \
    ENTRY(Colon, 23, u":")                                                                         \
    ENTRY(Dot, 24, u".")                                                                           \
    ENTRY(Equal, 25, u"=")                                                                         \
    ENTRY(RightParen, 26, u")")                                                                    \
    ENTRY(LeftParen, 27, u"(")                                                                     \
    ENTRY(Star, 28, u"*")                                                                          \
    ENTRY(Less, 29, u"<")                                                                          \
    ENTRY(Greater, 30, u">")                                                                       \
    ENTRY(Comma, 31, u",")                                                                         \
    ENTRY(Plus, 32, u"+")                                                                          \
    ENTRY(Minus, 33, u"-")                                                                         \
    ENTRY(COUNT, 34, u"COUNT")                                                                     \
    ENTRY(ALL, 35, u"ALL")                                                                         \
    ENTRY(DISTINCT, 36, u"DISTINCT")                                                               \
    ENTRY(MIN, 37, u"MIN")                                                                         \
    ENTRY(MAX, 38, u"MAX")                                                                         \
    ENTRY(SUM, 39, u"SUM")                                                                         \
    ENTRY(AVG, 40, u"AVG")                                                                         \
    ENTRY(MED, 41, u"MED")                                                                         \
    ENTRY(STD, 42, u"STD")                                                                         \
    ENTRY(LIST, 43, u"LIST")                                                                       \
    ENTRY(ANY, 44, u"ANY")                                                                         \
    ENTRY(SOME, 45, u"SOME")                                                                       \
    ENTRY(ALTER, 46, u"ALTER")                                                                     \
    ENTRY(SYSTEMPASSWORD, 47, u"SYSTEMPASSWORD")                                                   \
    ENTRY(TO, 48, u"TO")                                                                           \
    ENTRY(IF, 49, u"IF")                                                                           \
    ENTRY(EXISTS, 50, u"EXISTS")                                                                   \
    ENTRY(WITH, 51, u"WITH")                                                                       \
    ENTRY(BESTFIT, 52, u"BESTFIT")                                                                 \
    ENTRY(IGNORE, 53, u"IGNORE")                                                                   \
    ENTRY(TABLE, 54, u"TABLE")                                                                     \
    ENTRY(COLUMN, 55, u"COLUMN")                                                                   \
    ENTRY(SET, 56, u"SET")                                                                         \
    ENTRY(DEFAULT, 57, u"DEFAULT")                                                                 \
    ENTRY(DROP, 58, u"DROP")                                                                       \
    ENTRY(CONSTRAINT, 59, u"CONSTRAINT")                                                           \
    ENTRY(NOT, 60, u"NOT")                                                                         \
    ENTRY(NULL, 61, u"NULL")                                                                       \
    ENTRY(CAST, 62, u"CAST")                                                                       \
    ENTRY(AS, 63, u"AS")                                                                           \
    ENTRY(ASSERT, 64, u"ASSERT")                                                                   \
    ENTRY(ORDER, 65, u"ORDER")                                                                     \
    ENTRY(EMPTY, 66, u"EMPTY")                                                                     \
    ENTRY(PRIMARY, 67, u"PRIMARY")                                                                 \
    ENTRY(UNIQUE, 68, u"UNIQUE")                                                                   \
    ENTRY(CHECK, 69, u"CHECK")                                                                     \
    ENTRY(REFERENCES, 70, u"REFERENCES")                                                           \
    ENTRY(ON, 71, u"ON")                                                                           \
    ENTRY(UPDATE, 72, u"UPDATE")                                                                   \
    ENTRY(DELETE, 73, u"DELETE")                                                                   \
    ENTRY(BETWEEN, 74, u"BETWEEN")                                                                 \
    ENTRY(AND, 75, u"AND")                                                                         \
    ENTRY(TRUE, 76, u"TRUE")                                                                       \
    ENTRY(FALSE, 77, u"FALSE")                                                                     \
    ENTRY(UNKNOWN, 78, u"UNKNOWN")                                                                 \
    ENTRY(LEAVE, 79, u"LEAVE")                                                                     \
    ENTRY(START, 80, u"START")                                                                     \
    ENTRY(COMMIT, 81, u"COMMIT")                                                                   \
    ENTRY(ROLLBACK, 82, u"ROLLBACK")                                                               \
    ENTRY(ELSE, 83, u"ELSE")                                                                       \
    ENTRY(END, 84, u"END")                                                                         \
    ENTRY(OR, 85, u"OR")                                                                           \
    ENTRY(ITERATE, 86, u"ITERATE")                                                                 \
    ENTRY(CREATE, 87, u"CREATE")                                                                   \
    ENTRY(MEMORY, 88, u"MEMORY")                                                                   \
    ENTRY(ALIAS, 89, u"ALIAS")                                                                     \
    ENTRY(FROM, 90, u"FROM")                                                                       \
    ENTRY(PATH, 91, u"PATH")                                                                       \
    ENTRY(SCRIPT, 92, u"SCRIPT")                                                                   \
    ENTRY(NET, 93, u"NET")                                                                         \
    ENTRY(ASSEMBLY, 94, u"ASSEMBLY")                                                               \
    ENTRY(AUTHORIZATION, 95, u"AUTHORIZATION")                                                     \
    ENTRY(FUNCTION, 96, u"FUNCTION")                                                               \
    ENTRY(RETURNS, 97, u"RETURNS")                                                                 \
    ENTRY(RETURN, 98, u"RETURN")                                                                   \
    ENTRY(EXTERNAL, 99, u"EXTERNAL")                                                               \
    ENTRY(IN, 100, u"IN")                                                                          \
    ENTRY(OUT, 101, u"OUT")                                                                        \
    ENTRY(INOUT, 102, u"INOUT")                                                                    \
    ENTRY(LANGUAGE, 103, u"LANGUAGE")                                                              \
    ENTRY(SQL, 104, u"SQL")                                                                        \
    ENTRY(DETERMINISTIC, 105, u"DETERMINISTIC")                                                    \
    ENTRY(NO, 106, u"NO")                                                                          \
    ENTRY(CONTAINS, 107, u"CONTAINS")                                                              \
    ENTRY(READS, 108, u"READS")                                                                    \
    ENTRY(MODIFIES, 109, u"MODIFIES")                                                              \
    ENTRY(CALLED, 110, u"CALLED")                                                                  \
    ENTRY(PROCEDURE, 111, u"PROCEDURE")                                                            \
    ENTRY(INDEX, 112, u"INDEX")                                                                    \
    ENTRY(GLOBAL, 113, u"GLOBAL")                                                                  \
    ENTRY(LOCAL, 114, u"LOCAL")                                                                    \
    ENTRY(CHARACTER, 115, u"CHARACTER")                                                            \
    ENTRY(LOCALE, 116, u"LOCALE")                                                                  \
    ENTRY(LIKE, 117, u"LIKE")                                                                      \
    ENTRY(TRIGGER, 118, u"TRIGGER")                                                                \
    ENTRY(INSERT, 119, u"INSERT")                                                                  \
    ENTRY(OF, 120, u"OF")                                                                          \
    ENTRY(REFERENCING, 121, u"REFERENCING")                                                        \
    ENTRY(ROW, 122, u"ROW")                                                                        \
    ENTRY(FOR, 123, u"FOR")                                                                        \
    ENTRY(EACH, 124, u"EACH")                                                                      \
    ENTRY(WHEN, 125, u"WHEN")                                                                      \
    ENTRY(TEXT, 126, u"TEXT")                                                                      \
    ENTRY(LARGE, 127, u"LARGE")                                                                    \
    ENTRY(CHAR, 128, u"CHAR")                                                                      \
    ENTRY(CLOB, 129, u"CLOB")                                                                      \
    ENTRY(SHORTSTRING, 130, u"SHORTSTRING")                                                        \
    ENTRY(VARYING, 131, u"VARYING")                                                                \
    ENTRY(VARCHAR, 132, u"VARCHAR")                                                                \
    ENTRY(SINGLECHAR, 133, u"SINGLECHAR")                                                          \
    ENTRY(NULLSTRING, 134, u"NULLSTRING")                                                          \
    ENTRY(NCHAR, 135, u"NCHAR")                                                                    \
    ENTRY(NVARCHAR, 136, u"NVARCHAR")                                                              \
    ENTRY(NATIONAL, 137, u"NATIONAL")                                                              \
    ENTRY(NTEXT, 138, u"NTEXT")                                                                    \
    ENTRY(NCLOB, 139, u"NCLOB")                                                                    \
    ENTRY(NSINGLECHAR, 140, u"NSINGLECHAR")                                                        \
    ENTRY(COLLATE, 141, u"COLLATE")                                                                \
    ENTRY(BLOB, 142, u"BLOB")                                                                      \
    ENTRY(BINARY, 143, u"BINARY")                                                                  \
    ENTRY(IMAGE, 144, u"IMAGE")                                                                    \
    ENTRY(BYTEARRAY, 145, u"BYTEARRAY")                                                            \
    ENTRY(TINYINT, 146, u"TINYINT")                                                                \
    ENTRY(BYTE, 147, u"BYTE")                                                                      \
    ENTRY(WORD, 148, u"WORD")                                                                      \
    ENTRY(DWORD, 149, u"DWORD")                                                                    \
    ENTRY(INT, 150, u"INT")                                                                        \
    ENTRY(INTEGER, 151, u"INTEGER")                                                                \
    ENTRY(SMALLINT, 152, u"SMALLINT")                                                              \
    ENTRY(SHORTINT, 153, u"SHORTINT")                                                              \
    ENTRY(LARGEINT, 154, u"LARGEINT")                                                              \
    ENTRY(BIGINT, 155, u"BIGINT")                                                                  \
    ENTRY(AUTOINC, 156, u"AUTOINC")                                                                \
    ENTRY(FLOAT, 157, u"FLOAT")                                                                    \
    ENTRY(REAL, 158, u"REAL")                                                                      \
    ENTRY(DOUBLE, 159, u"DOUBLE")                                                                  \
    ENTRY(PRECISION, 160, u"PRECISION")                                                            \
    ENTRY(EXTENDED, 161, u"EXTENDED")                                                              \
    ENTRY(MONEY, 162, u"MONEY")                                                                    \
    ENTRY(NUMERIC, 163, u"NUMERIC")                                                                \
    ENTRY(DECIMAL, 164, u"DECIMAL")                                                                \
    ENTRY(DEC, 165, u"DEC")                                                                        \
    ENTRY(DATE, 166, u"DATE")                                                                      \
    ENTRY(TIME, 167, u"TIME")                                                                      \
    ENTRY(DATETIME, 168, u"DATETIME")                                                              \
    ENTRY(TIMESTAMP, 169, u"TIMESTAMP")                                                            \
    ENTRY(BOOL, 170, u"BOOL")                                                                      \
    ENTRY(BOOLEAN, 171, u"BOOLEAN")                                                                \
    ENTRY(RECREV, 172, u"RECREV")                                                                  \
    ENTRY(GUID, 173, u"GUID")                                                                      \
    ENTRY(DECLARE, 174, u"DECLARE")                                                                \
    ENTRY(CURSOR, 175, u"CURSOR")                                                                  \
    ENTRY(FETCH, 176, u"FETCH")                                                                    \
    ENTRY(INTO, 177, u"INTO")                                                                      \
    ENTRY(WHERE, 178, u"WHERE")                                                                    \
    ENTRY(CALL, 179, u"CALL")                                                                      \
    ENTRY(ENABLE, 180, u"ENABLE")                                                                  \
    ENTRY(DISABLE, 181, u"DISABLE")                                                                \
    ENTRY(EXECUTE, 182, u"EXECUTE")                                                                \
    ENTRY(IMMEDIATE, 183, u"IMMEDIATE")                                                            \
    ENTRY(STARTS, 184, u"STARTS")                                                                  \
    ENTRY(THEN, 185, u"THEN")                                                                      \
    ENTRY(ELSEIF, 186, u"ELSEIF")                                                                  \
    ENTRY(CASE, 187, u"CASE")                                                                      \
    ENTRY(VALUES, 188, u"VALUES")                                                                  \
    ENTRY(INTERVAL, 189, u"INTERVAL")                                                              \
    ENTRY(IS, 190, u"IS")                                                                          \
    ENTRY(CROSS, 191, u"CROSS")                                                                    \
    ENTRY(JOIN, 192, u"JOIN")                                                                      \
    ENTRY(NATURAL, 193, u"NATURAL")                                                                \
    ENTRY(INNER, 194, u"INNER")                                                                    \
    ENTRY(LEFT, 195, u"LEFT")                                                                      \
    ENTRY(RIGHT, 196, u"RIGHT")                                                                    \
    ENTRY(FULL, 197, u"FULL")                                                                      \
    ENTRY(USING, 198, u"USING")                                                                    \
    ENTRY(ESCAPE, 199, u"ESCAPE")                                                                  \
    ENTRY(MATCH, 200, u"MATCH")                                                                    \
    ENTRY(INTERSECT, 201, u"INTERSECT")                                                            \
    ENTRY(REPEAT, 202, u"REPEAT")                                                                  \
    ENTRY(UNTIL, 203, u"UNTIL")                                                                    \
    ENTRY(CHARACTER_LENGTH, 204, u"CHARACTER_LENGTH")                                              \
    ENTRY(CHAR_LENGTH, 205, u"CHAR_LENGTH")                                                        \
    ENTRY(OCTET_LENGTH, 206, u"OCTET_LENGTH")                                                      \
    ENTRY(COALESCE, 207, u"COALESCE")                                                              \
    ENTRY(EXTRACT, 208, u"EXTRACT")                                                                \
    ENTRY(NULLIF, 209, u"NULLIF")                                                                  \
    ENTRY(POSITION, 210, u"POSITION")                                                              \
    ENTRY(SUBSTRING, 211, u"SUBSTRING")                                                            \
    ENTRY(SYSTEM_ROW, 212, u"SYSTEM_ROW#")                                                         \
    ENTRY(TRIM, 213, u"TRIM")                                                                      \
    ENTRY(LEADING, 214, u"LEADING")                                                                \
    ENTRY(TRAILING, 215, u"TRAILING")                                                              \
    ENTRY(BOTH, 216, u"BOTH")                                                                      \
    ENTRY(SELECT, 217, u"SELECT")                                                                  \
    ENTRY(GROUP, 218, u"GROUP")                                                                    \
    ENTRY(BY, 219, u"BY")                                                                          \
    ENTRY(HAVING, 220, u"HAVING")                                                                  \
    ENTRY(DEFAULT_ALIAS, 221, u"DEFAULT_ALIAS")                                                    \
    ENTRY(PASSWORDS, 222, u"PASSWORDS")                                                            \
    ENTRY(BEGIN, 223, u"BEGIN")                                                                    \
    ENTRY(ATOMIC, 224, u"ATOMIC")                                                                  \
    ENTRY(FOREIGN, 225, u"FOREIGN")                                                                \
    ENTRY(UNION, 226, u"UNION")                                                                    \
    ENTRY(EXCEPT, 227, u"EXCEPT")                                                                  \
    ENTRY(SIGNAL, 228, u"SIGNAL")                                                                  \
    ENTRY(TRY, 229, u"TRY")                                                                        \
    ENTRY(CATCH, 230, u"CATCH")                                                                    \
    ENTRY(WHILE, 231, u"WHILE")                                                                    \
    ENTRY(DO, 232, u"DO")                                                                          \
    ENTRY(YEAR, 233, u"YEAR")                                                                      \
    ENTRY(MONTH, 234, u"MONTH")                                                                    \
    ENTRY(DAY, 235, u"DAY")                                                                        \
    ENTRY(HOUR, 236, u"HOUR")                                                                      \
    ENTRY(MINUTE, 237, u"MINUTE")                                                                  \
    ENTRY(SECOND, 238, u"SECOND")                                                                  \
    ENTRY(SwitchB, 239, u"#B")                                                                     \
    ENTRY(SwitchI, 240, u"#I")                                                                     \
    ENTRY(SwitchL, 241, u"#L")                                                                     \
    ENTRY(SwitchOPT, 242, u"#OPT")                                                                 \
    ENTRY(SwitchS, 243, u"#S")                                                                     \
    ENTRY(SwitchT, 244, u"#T")                                                                     \
    ENTRY(SwitchV, 245, u"#V")                                                                     \
    ENTRY(ABSOLUTE, 246, u"ABSOLUTE")                                                              \
    ENTRY(ADD, 247, u"ADD")                                                                        \
    ENTRY(AFTER, 248, u"AFTER")                                                                    \
    ENTRY(ASC, 249, u"ASC")                                                                        \
    ENTRY(BEFORE, 250, u"BEFORE")                                                                  \
    ENTRY(BLOCK, 251, u"BLOCK")                                                                    \
    ENTRY(BLOCKSIZE, 252, u"BLOCKSIZE")                                                            \
    ENTRY(CASCADE, 253, u"CASCADE")                                                                \
    ENTRY(CHARACTERS, 254, u"CHARACTERS")                                                          \
    ENTRY(CLOSE, 255, u"CLOSE")                                                                    \
    ENTRY(CLR, 256, u"CLR")                                                                        \
    ENTRY(CODEPAGE, 257, u"CODEPAGE")                                                              \
    ENTRY(COLLATION, 258, u"COLLATION")                                                            \
    ENTRY(CURRENT, 259, u"CURRENT")                                                                \
    ENTRY(CURRENT_DATE, 260, u"CURRENT_DATE")                                                      \
    ENTRY(CURRENT_TIME, 261, u"CURRENT_TIME")                                                      \
    ENTRY(CURRENT_TIMESTAMP, 262, u"CURRENT_TIMESTAMP")                                            \
    ENTRY(CURRENT_USER, 263, u"CURRENT_USER")                                                      \
    ENTRY(DATA, 264, u"DATA")                                                                      \
    ENTRY(DESC, 265, u"DESC")                                                                      \
    ENTRY(DESCRIPTION, 266, u"DESCRIPTION")                                                        \
    ENTRY(ENCRYPT, 267, u"ENCRYPT")                                                                \
    ENTRY(ENCRYPTION, 268, u"ENCRYPTION")                                                          \
    ENTRY(ENFORCE, 269, u"ENFORCE")                                                                \
    ENTRY(ENGINE, 270, u"ENGINE")                                                                  \
    ENTRY(FIRST, 271, u"FIRST")                                                                    \
    ENTRY(GROW, 272, u"GROW")                                                                      \
    ENTRY(GROWSIZE, 273, u"GROWSIZE")                                                              \
    ENTRY(INITIAL, 274, u"INITIAL")                                                                \
    ENTRY(INITIALSIZE, 275, u"INITIALSIZE")                                                        \
    ENTRY(INPUT, 276, u"INPUT")                                                                    \
    ENTRY(KANA, 277, u"KANA")                                                                      \
    ENTRY(KEY, 278, u"KEY")                                                                        \
    ENTRY(LAST, 279, u"LAST")                                                                      \
    ENTRY(LOCALTIME, 280, u"LOCALTIME")                                                            \
    ENTRY(LOCALTIMESTAMP, 281, u"LOCALTIMESTAMP")                                                  \
    ENTRY(LOGMESSAGE, 282, u"LOGMESSAGE")                                                          \
    ENTRY(N, 283, u"N")                                                                            \
    ENTRY(NAME, 284, u"NAME")                                                                      \
    ENTRY(NEW, 285, u"NEW")                                                                        \
    ENTRY(NEWGUID, 286, u"NEWGUID")                                                                \
    ENTRY(NEXT, 287, u"NEXT")                                                                      \
    ENTRY(NONSPACE, 288, u"NONSPACE")                                                              \
    ENTRY(NORESTRICT, 289, u"NORESTRICT")                                                          \
    ENTRY(NULLS, 290, u"NULLS")                                                                    \
    ENTRY(OBJECT, 291, u"OBJECT")                                                                  \
    ENTRY(OCTETS, 292, u"OCTETS")                                                                  \
    ENTRY(OLD, 293, u"OLD")                                                                        \
    ENTRY(ONLY, 294, u"ONLY")                                                                      \
    ENTRY(OPEN, 295, u"OPEN")                                                                      \
    ENTRY(OUTER, 296, u"OUTER")                                                                    \
    ENTRY(PARTIAL, 297, u"PARTIAL")                                                                \
    ENTRY(PERCENT, 298, u"PERCENT")                                                                \
    ENTRY(PRIOR, 299, u"PRIOR")                                                                    \
    ENTRY(RELATIVE, 300, u"RELATIVE")                                                              \
    ENTRY(REMOVE, 301, u"REMOVE")                                                                  \
    ENTRY(RENAME, 302, u"RENAME")                                                                  \
    ENTRY(RESTRICT, 303, u"RESTRICT")                                                              \
    ENTRY(ROUTINE, 304, u"ROUTINE")                                                                \
    ENTRY(SERIALIZABLE, 305, u"SERIALIZABLE")                                                      \
    ENTRY(SESSION_USER, 306, u"SESSION_USER")                                                      \
    ENTRY(SIMPLE, 307, u"SIMPLE")                                                                  \
    ENTRY(SIZE, 308, u"SIZE")                                                                      \
    ENTRY(SNAPSHOT, 309, u"SNAPSHOT")                                                              \
    ENTRY(SORT, 310, u"SORT")                                                                      \
    ENTRY(STORAGE, 311, u"STORAGE")                                                                \
    ENTRY(STRING, 312, u"STRING")                                                                  \
    ENTRY(SYMBOLS, 313, u"SYMBOLS")                                                                \
    ENTRY(TEMPORARY, 314, u"TEMPORARY")                                                            \
    ENTRY(TOP, 315, u"TOP")                                                                        \
    ENTRY(TRANSACTION, 316, u"TRANSACTION")                                                        \
    ENTRY(TYPE, 317, u"TYPE")                                                                      \
    ENTRY(U, 318, u"U")                                                                            \
    ENTRY(UESCAPE, 319, u"UESCAPE")                                                                \
    ENTRY(USE, 320, u"USE")                                                                        \
    ENTRY(USER, 321, u"USER")                                                                      \
    ENTRY(VIEW, 322, u"VIEW")                                                                      \
    ENTRY(WIDTH, 323, u"WIDTH")                                                                    \
    ENTRY(WORK, 324, u"WORK")                                                                      \
    ENTRY(X, 325, u"X")

// The fixed uint16_t base gives a type the same width as TTokenRecord::TokenType2, so a type can
// be stored in a record and read back without loss. The enumeration is unscoped: its values
// convert to integers by themselves, which lets them be passed to AddToken or used as an index
// into qxSqlTokenNames without a cast. The price is that the enumerators land in the surrounding
// scope. The conversion does not work the other way: a number read from a record needs a
// static_cast to become a TqxSqlTokenType.
enum TqxSqlTokenType : uint16_t {
// Pasting with ## takes the identifier as it is spelled, before any macro replacement. That
// matters for entries whose identifier may itself be a macro: NULL is one in the standard headers,
// and platform headers may define TRUE, FALSE, IN or OUT. ENTRY(NULL, 61, ...) therefore still
// becomes tkNULL = 61. Passing the identifier through one more macro layer before the paste would
// expand it first and break such entries. The tk prefix also keeps the finished enumerators clear
// of those macros and of C++ words.
#define QX_SQL_TOKEN_ENUM(id, number, name) tk##id = number,
    // The list macro receives the name of another macro and applies it to every entry, so this one
    // line expands to tkEof = 0, tkIdentifier = 1 and so on up to tkX = 325. Each value is written
    // out and not counted up by the compiler, so moving an entry within the list does not change
    // its number here. The enumeration would also accept two entries with the same number, as C++
    // allows that; only the check at the end of the header rejects them. Two entries with the same
    // identifier fail to compile right here.
    QX_SQL_TOKEN_TYPES(QX_SQL_TOKEN_ENUM)
#undef QX_SQL_TOKEN_ENUM
};

// The number of token types (and of names in qxSqlTokenNames).
inline constexpr int32_t qxSqlTokenTypeCount = 326;

// The lower bound of the keyword range, 34. The ranges from here on are inclusive at both ends, so
// a keyword test reads type >= tkFirstKeyword && type <= tkLastKeyword. Minus, 33, falls just
// outside and COUNT, 34, just inside. The bound is tied to an enumerator and not to a number: it
// follows COUNT when the list is renumbered, but a keyword placed ahead of COUNT would stay
// outside the range until this line names the new first one.
inline constexpr uint16_t tkFirstKeyword = tkCOUNT;
// The reserved range is tkFirstKeyword to this value, 34 to 240, which makes 207 types. It ends at
// the second script switch and not at SECOND, 238, the last type that is reserved only. Being
// reserved therefore does not rule out being non-reserved: code that sorts a type into one of two
// classes has to decide what 239 and 240 should count as, and the order of its tests settles that.
inline constexpr uint16_t tkLastReservedKeyword = tkSwitchI;
// This value, 239, is smaller than tkLastReservedKeyword, 240, because the ranges overlap. Test
// for a non-reserved keyword with type >= tkFirstNonReservedKeyword, not with type >
// tkLastReservedKeyword, which would leave out 239 and 240. The range holds 87 types, 239 to 325.
// Together with the 207 reserved ones that gives 294, two more than the 292 keywords there are,
// since the two shared types are counted twice.
inline constexpr uint16_t tkFirstNonReservedKeyword = tkSwitchB;
// The end of both the keyword range and the non-reserved range, 325, which is also the highest
// type number, qxSqlTokenTypeCount - 1. The compile-time check at the end of the header does not
// look at this constant. A keyword appended after X as number 326 needs the count raised to 327 to
// build, and it belongs to the keywords only once this line names it too.
inline constexpr uint16_t tkLastKeyword = tkX;
// Equal to tkFirstNonReservedKeyword, because the switches open the non-reserved range. The two
// constants still mean different things: the ranges start together but end apart, at 245 and at
// 325. Use the one that says what is being tested, so that a non-reserved keyword placed ahead of
// the switches would change only the other constant.
inline constexpr uint16_t tkFirstSwitch = tkSwitchB;
// The last of seven consecutive types, 239 to 245; the next one, ABSOLUTE at 246, is an ordinary
// keyword. The switch range straddles the end of the reserved one: 239 and 240 are reserved as
// well as non-reserved, 241 to 245 are non-reserved only. A switch added to the list has to stand
// between these two bounds, or become one of them, for a range test to find it, and the entries
// after it then move up by one.
inline constexpr uint16_t tkLastSwitch = tkSwitchV;

// The name of every token type, indexed by type.
inline constexpr std::u16string_view qxSqlTokenNames[] = {
#define QX_SQL_TOKEN_NAME(id, number, name) name,
    QX_SQL_TOKEN_TYPES(QX_SQL_TOKEN_NAME)
#undef QX_SQL_TOKEN_NAME
};

namespace qx_detail {
// The number column of the list on its own, in the order of the entries, so that element i is the
// number written in entry i. An enumeration cannot be walked in C++, whereas this array can, which
// is what the check below needs. Its length is left to the compiler and is thus the true count of
// entries, independent of qxSqlTokenTypeCount. Brace initialization also refuses a number that
// does not fit 16 bits. Nothing at run time needs the array; it serves the check alone.
inline constexpr uint16_t sqlTokenNumbers[] = {
#define QX_SQL_TOKEN_NUMBER(id, number, name) number,
    QX_SQL_TOKEN_TYPES(QX_SQL_TOKEN_NUMBER)
#undef QX_SQL_TOKEN_NUMBER
};
// Proves what qxSqlTokenNames relies on. That table is filled by position and carries no numbers,
// so a lookup by type finds the right name only while every entry's number equals its place in the
// list. If the entries of LIST, 43, and ANY, 44, changed places but kept their numbers, tkLIST
// would still be 43 while qxSqlTokenNames[43] read "ANY"; this function returns false at i = 43.
// When it returns true, the numbers run from 0 to 325 without gap or duplicate, and each type
// below the count has its name.
constexpr bool sqlTokenNumbersFollowTheList() {
    // Comparing with the position catches every kind of slip at once. A first number other than 0
    // fails at i = 0. A number used twice fails at its second use: with 100 at positions 100 and
    // 101, the test at 101 finds 100. A skipped number fails where it should have stood. The bound
    // is the array's own length and not qxSqlTokenTypeCount, so the loop stays inside the array
    // even when the two disagree, and that case is left to the comparison after it.
    for (size_t i = 0; i < std::size(sqlTokenNumbers); ++i)
        if (sqlTokenNumbers[i] != i)
            return false;
    // The loop cannot see entries added or removed at the end. A new entry numbered 326 stands at
    // position 326 and passes, and without the entry for X the remaining 325 numbers still match
    // their places. Only comparing the length with the separately written count reveals either
    // case, as 327 or 325 against 326. This keeps qxSqlTokenTypeCount a valid upper bound for
    // indexing the name table, and a change at the end of the list has to be made in both places.
    return std::size(sqlTokenNumbers) == qxSqlTokenTypeCount;
}
} // namespace qx_detail
// Being constexpr does not make the function run; this assertion does, during compilation of each
// source file that includes the header, so a list out of step stops the build and costs nothing at
// run time. The same message appears for a wrong qxSqlTokenTypeCount, so look there as well when
// the numbers seem to be in order. The check covers numbers and length only. It does not compare
// an identifier with its name, which may differ on purpose as in SYSTEM_ROW and "SYSTEM_ROW#", nor
// does it test the range bounds above.
static_assert(qx_detail::sqlTokenNumbersFollowTheList(), "token numbers are the list's positions");
