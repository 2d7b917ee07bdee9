/*
 * Turns the chosen range of the source into RTF first and then puts it in place of the
 * destination's selection, inside one edit block so that a single undo takes back the whole copy.
 */
#include "card/components/clCopyRTF.h"

#include "card/components/RtfReader.h"
#include "card/components/RtfWriter.h"

#include <QTextCursor>
#include <QTextEdit>

#include <string>

void CopyRTF(QTextEdit& source, QTextEdit& destination, bool whole) {
    // Leaving here, before anything is edited, keeps the destination's selected text.
    if (source.document()->isEmpty())
        return;
    QTextCursor from = source.textCursor();
    if (whole) {
        from.select(QTextCursor::Document);
        source.setTextCursor(from);
    }
    // The memory buffer lives only for this copy and is freed on every path.
    const std::string buffer =
        RtfWrite(*source.document(), from.selectionStart(), from.selectionEnd());
    QTextCursor to = destination.textCursor();
    to.beginEditBlock();
    to.removeSelectedText();
    RtfInsert(buffer, to);
    to.endEditBlock();
    destination.setTextCursor(to);
    from.setPosition(0);
    source.setTextCursor(from);
}
