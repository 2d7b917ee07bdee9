// Reads RTF into a text document: the stored form of every long text of the
// card, written by our writer or by the rich-edit control of older versions of
// the program, and arriving inside card files from outside.
//
// What it understands: groups; control words with their parameters; the
// escapes \{ \} \\ and \~ \_ \-; \'hh decoded by the code page of the current
// font's \fcharset (0 1252, 238 1250, 204 1251, 161 1253, 162 1254, 186 1257,
// any other the \ansicpg code page); \uN with \ucN skipping; \par \line \tab
// \plain \pard; \b \i \ul and its variants with \ulnone, \super \sub
// \nosupersub \up \dn, \fs, \f (face name) and \cf (colour). The font and colour
// tables are read for their charsets, names and colours; the \* destinations
// and stylesheet, info and pict groups are skipped; \binN skips its data.
//
// Hostile input: the group depth is bounded (deeper groups are skipped), every
// numeric parameter is clamped, nothing is read beyond the input, and the
// characters that a text document keeps for its own structure are replaced by
// U+FFFD, so that any input gives a plain sequence of formatted paragraphs.
#pragma once

#include <string_view>

class QString;
class QTextCursor;

// Groups nested deeper than this are skipped with their content.
inline constexpr int kRtfMaxGroupDepth = 200;

// Whether the bytes are RTF: they begin with "{\rtf".
bool RtfIsRtf(std::string_view bytes);

// Inserts the bytes at the cursor (replacing nothing: the caller removes a
// selection first) as RTF when they are RTF, otherwise as plain text in the
// default code page with CR, LF or CR LF as paragraph breaks. The cursor ends
// after the inserted text.
void RtfInsert(std::string_view bytes, QTextCursor& cursor);

// Inserts plain text at the cursor: CR LF, CR and LF end a paragraph.
void RtfInsertPlainText(const QString& text, QTextCursor& cursor);
