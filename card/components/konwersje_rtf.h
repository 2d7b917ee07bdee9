// The conversions of a long text between a rich edit and its stored and
// measured forms, and the index (superscript, subscript) of a rich edit's
// selection.
//
// The stored form is the RTF of our writer (7-bit ASCII). The tagged form is
// what every length limit of a long text counts: the characters in order, a
// paragraph break as one "\r", a line break as "\v", and the tags <b> </b> <i>
// </i> <u> </u> <sup> </sup> <sub> </sub> where a format starts or ends,
// trimmed of characters up to U+0020 at both ends; its length is counted in
// UTF-16 code units.
#pragma once

class QFont;
class QString;
class QTextEdit;

// The RTF of RE's whole content.
QString RTF2string(const QTextEdit& RE);

// Replaces RE's content by S (RTF when it begins with "{\rtf", plain text
// otherwise), gives all of it the name and size of font and the colour black,
// and leaves the caret at the start with nothing selected.
void String2RTF(const QString& S, QTextEdit& RE, const QFont& font);

// The tagged form of RE's content. Tags are opened and closed in a fixed order
// (b, i, u, sup, sub; each closing before its opening) at each run of text,
// so they need not nest, and tags still open at the end are not closed.
QString rtf2html(const QTextEdit& RE);

// 1 when RE's selection is superscript, -1 when subscript, 0 otherwise (also
// for a selection of mixed indices). Without a selection: the format typing
// would get.
int getindex(const QTextEdit& RE);

// Makes Editor's selection superscript (K = 1), subscript (K = -1) or neither
// (K = 0), keeping its other attributes.
void ustaw_indeks(QTextEdit& Editor, int K);
