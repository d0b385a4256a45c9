#pragma once

class QString;
class QWidget;

// Gives a fixed-size dialog a title bar with a close box only: no minimise, no maximise.
// Most window managers read that from the Motif hints Qt derives from the window flags set
// here. Openbox does not: it ignores the hints' minimise and maximise bits, hides maximise
// for windows whose minimum and maximum size agree, and keeps minimise for every dialog; it
// drops minimise only for toolbar and menu windows. So under openbox, and only there, the
// dialog announces itself as a toolbar ahead of its dialog type; openbox takes the first
// type it knows. It stays transient for its parent and modal as before. The window
// manager is looked up each time the dialog is shown, before its window is mapped, which
// is when the window manager reads the type.
void setCloseBoxOnly(QWidget* dialog);

// The name the running X11 window manager gives itself (_NET_WM_NAME of the window that
// _NET_SUPPORTING_WM_CHECK names on the root of the window's screen), e.g. "Openbox";
// empty off X11 or when no window manager says who it is.
QString windowManagerName(const QWidget* window);
