/*
 * Measures a line's height in a font, without the leading.
 */
#include "card/dialogs/okno_glowne.h"

#include <QFontMetrics>

int wysokosc_tekstu(const QFont& font) {
    return QFontMetrics(font).height();
}
