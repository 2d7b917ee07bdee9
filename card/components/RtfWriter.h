// Writes a text document, or a range of it, as RTF: the stored form of every
// long text of the card, which the central database reads too.
//
// The output is 7-bit ASCII:
//
//   {\rtf1\ansi\ansicpg1250\deff0\deflang1045{\fonttbl{\f0\fnil\fcharset238 Arial;}...}
//   \uc1\pard{\f0\fs20\b bold}{\f0\fs20  plain}\par
//   }
//
// One group per run of equal format with \fN and \fsN (when the run has a point
// size), \b, \i, \ul and \super or \sub. ASCII is written as it is, with "{",
// "}" and "\" escaped; a character of code page 1250 as \'hh; any other UTF-16
// code unit as \uN? (N negative above 0x7FFF, so a character outside the BMP is
// its two surrogates). Every paragraph ends with \par, the last one included,
// as the reader expects. A tab is \tab, a line separator \line; other control
// characters, which a document does not hold as text, are left out.
#pragma once

#include <string>

class QTextDocument;

// The characters [start, end) of the document (positions as QTextCursor
// counts them); end < 0 is the end of the document.
std::string RtfWrite(const QTextDocument& document, int start = 0, int end = -1);
