#include "platform/dialogframe.h"

#include <QEvent>
#include <QGuiApplication>
#include <QObject>
#include <QString>
#include <QWidget>

#if QT_CONFIG(xcb)
#define TONVIK_DIALOGFRAME_X11 1
#include <cstdlib>
#include <cstring>
#include <memory>
#include <xcb/xcb.h>
#endif

namespace {

#ifdef TONVIK_DIALOGFRAME_X11

// Replies are the caller's to free.
struct FreeReply {
    void operator()(void* reply) const { std::free(reply); }
};
template <class T>
using Reply = std::unique_ptr<T, FreeReply>;

// Takes a request's reply. An error (a window manager gone, its check window with it) is
// taken here too rather than left for Qt to report, and means no reply.
template <class T, class Cookie, class Receive>
Reply<T> receive(xcb_connection_t* connection, Receive reply, Cookie cookie)
{
    xcb_generic_error_t* error = nullptr;
    Reply<T> result(reply(connection, cookie, &error));
    std::free(error);
    return result;
}

xcb_atom_t atom(xcb_connection_t* connection, const char* name)
{
    const auto cookie = xcb_intern_atom(connection, 1, static_cast<uint16_t>(std::strlen(name)), name);
    const auto reply = receive<xcb_intern_atom_reply_t>(connection, xcb_intern_atom_reply, cookie);
    return reply ? reply->atom : xcb_atom_t(XCB_ATOM_NONE);
}

Reply<xcb_get_property_reply_t> property(xcb_connection_t* connection, xcb_window_t window, xcb_atom_t name,
                                         xcb_atom_t type, uint32_t longs)
{
    if (window == XCB_WINDOW_NONE || name == XCB_ATOM_NONE)
        return nullptr;
    const auto cookie = xcb_get_property(connection, 0, window, name, type, 0, longs);
    return receive<xcb_get_property_reply_t>(connection, xcb_get_property_reply, cookie);
}

// The window a WINDOW property names, or none.
xcb_window_t windowProperty(xcb_connection_t* connection, xcb_window_t window, xcb_atom_t name)
{
    const auto reply = property(connection, window, name, XCB_ATOM_WINDOW, 1);
    if (!reply || reply->type != XCB_ATOM_WINDOW || reply->format != 32 || xcb_get_property_value_length(reply.get()) < 4)
        return XCB_WINDOW_NONE;
    xcb_window_t named;
    std::memcpy(&named, xcb_get_property_value(reply.get()), sizeof named);
    return named;
}

#endif

// Openbox keeps minimise for all but toolbar and menu windows.
bool minimiseFollowsWindowType(const QString& windowManager)
{
    return windowManager.compare(QLatin1String("Openbox"), Qt::CaseInsensitive) == 0;
}

// Sets the dialog's window type for the window manager running when it is shown. The
// program's own show events come before the window is mapped; a spontaneous one (the
// window manager's) comes after, when the type no longer matters.
class CloseBoxOnly : public QObject {
public:
    using QObject::QObject;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override
    {
        if (event->type() == QEvent::Show && !event->spontaneous()) {
            auto* dialog = static_cast<QWidget*>(watched);
            // Set afresh at every showing: a dialog closed from its frame gets a new native
            // window, which starts with the types of its flags alone, while the attribute
            // still reads as set, and setting it unchanged would send nothing.
            const bool toolBar = minimiseFollowsWindowType(windowManagerName(dialog));
            dialog->setAttribute(Qt::WA_X11NetWmWindowTypeToolBar, !toolBar);
            dialog->setAttribute(Qt::WA_X11NetWmWindowTypeToolBar, toolBar);
        }
        return false;
    }
};

} // namespace

void setCloseBoxOnly(QWidget* dialog)
{
    dialog->setWindowFlags(Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint
                           | Qt::WindowCloseButtonHint);
    dialog->installEventFilter(new CloseBoxOnly(dialog));
}

QString windowManagerName(const QWidget* window)
{
#ifdef TONVIK_DIALOGFRAME_X11
    // Only Qt's X11 platform has windows a window manager frames; others (offscreen) may
    // still answer for X11, without a connection or with one of their own.
    if (!window || QGuiApplication::platformName() != QLatin1String("xcb"))
        return {};
    const auto* x11 = qGuiApp->nativeInterface<QNativeInterface::QX11Application>();
    xcb_connection_t* connection = x11 ? x11->connection() : nullptr;
    if (!connection)
        return {};
    const xcb_atom_t check = atom(connection, "_NET_SUPPORTING_WM_CHECK");
    const auto tree = receive<xcb_query_tree_reply_t>(
        connection, xcb_query_tree_reply, xcb_query_tree(connection, static_cast<xcb_window_t>(window->winId())));
    const xcb_window_t manager = windowProperty(connection, tree ? tree->root : xcb_window_t(XCB_WINDOW_NONE), check);
    // The check window names itself while its window manager runs; a property left behind
    // by one that has gone names a window that is no more.
    if (manager == XCB_WINDOW_NONE || windowProperty(connection, manager, check) != manager)
        return {};
    const auto name = property(connection, manager, atom(connection, "_NET_WM_NAME"), XCB_GET_PROPERTY_TYPE_ANY, 64);
    if (!name || name->format != 8)
        return {};
    return QString::fromUtf8(static_cast<const char*>(xcb_get_property_value(name.get())),
                             xcb_get_property_value_length(name.get()));
#else
    (void)window;
    return {};
#endif
}
