// Copies formatted text from one rich edit into another without the
// clipboard: the source's selection goes out as RTF into a memory buffer and
// from there into the destination's selection.
#pragma once

class QTextEdit;

// Copies the source's selection, or its whole text when whole is true, into
// the destination's selection (at its caret when nothing is selected), and
// collapses the source's selection to the start. A source without text leaves
// both alone.
void CopyRTF(QTextEdit& source, QTextEdit& destination, bool whole);
