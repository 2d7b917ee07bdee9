// Window states of the toolkit. A maximized window covers the available area
// of its screen: the window is put there as well as marked maximized, so that
// it does so even where no window manager acts on the mark.
#pragma once

class QWidget;

void qxpSetMaximized(QWidget* window, bool maximized);
