#include "platform/dialogframe.h"

#include <QEvent>
#include <QGuiApplication>
#include <QObject>
#include <QString>
#include <QWidget>

#if QT_CONFIG(xcb) && __has_include(<xcb/xcb.h>)
#define TONVIK_DIALOGFRAME_X11 1
#include <QLibrary>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <optional>
#include <type_traits>
#include <xcb/xcb.h>
#endif

namespace {

#ifdef TONVIK_DIALOGFRAME_X11

// The few libxcb calls needed to read the window manager's name. They are taken from the
// libxcb that Qt's X11 support has loaded already, so the program links no X library of its
// own; where there is none, nothing is read.
struct Xcb {
    decltype(&xcb_intern_atom) internAtom = nullptr;
    decltype(&xcb_intern_atom_reply) internAtomReply = nullptr;
    decltype(&xcb_query_tree) queryTree = nullptr;
    decltype(&xcb_query_tree_reply) queryTreeReply = nullptr;
    decltype(&xcb_get_property) getProperty = nullptr;
    decltype(&xcb_get_property_reply) getPropertyReply = nullptr;
    decltype(&xcb_get_property_value) propertyValue = nullptr;
    decltype(&xcb_get_property_value_length) propertyValueLength = nullptr;
};

const Xcb* xcb()
{
    static const std::optional<Xcb> functions = []() -> std::optional<Xcb> {
        QLibrary library(QStringLiteral("xcb"), 1);
        auto resolve = [&library](const char* name, auto& function) {
            function = reinterpret_cast<std::remove_reference_t<decltype(function)>>(
                library.resolve(name));
            return function != nullptr;
        };
        Xcb f;
        if (resolve("xcb_intern_atom", f.internAtom)
            && resolve("xcb_intern_atom_reply", f.internAtomReply)
            && resolve("xcb_query_tree", f.queryTree)
            && resolve("xcb_query_tree_reply", f.queryTreeReply)
            && resolve("xcb_get_property", f.getProperty)
            && resolve("xcb_get_property_reply", f.getPropertyReply)
            && resolve("xcb_get_property_value", f.propertyValue)
            && resolve("xcb_get_property_value_length", f.propertyValueLength))
            return f;
        return std::nullopt;
    }();
    return functions ? &*functions : nullptr;
}

// Replies and errors are the caller's to free.
struct FreeReply {
    void operator()(void* reply) const { std::free(reply); }
};
template <class T>
using Reply = std::unique_ptr<T, FreeReply>;

// Takes a request's reply. An error (a window manager gone, its check window with it)
// is taken here too rather than left for Qt to report, and means no reply.
template <class T, class Cookie, class Receive>
Reply<T> receive(xcb_connection_t* connection, Receive reply, Cookie cookie)
{
    xcb_generic_error_t* error = nullptr;
    Reply<T> result(reply(connection, cookie, &error));
    std::free(error);
    return result;
}

class WindowManagerQuery {
public:
    WindowManagerQuery(const Xcb& f, xcb_connection_t* connection)
        : m_f(f), m_connection(connection)
    {
    }

    xcb_atom_t atom(const char* name) const
    {
        const auto length = static_cast<uint16_t>(std::strlen(name));
        const auto cookie = m_f.internAtom(m_connection, 1, length, name);
        const auto reply =
            receive<xcb_intern_atom_reply_t>(m_connection, m_f.internAtomReply, cookie);
        return reply ? reply->atom : xcb_atom_t(XCB_ATOM_NONE);
    }

    xcb_window_t root(xcb_window_t window) const
    {
        const auto reply = receive<xcb_query_tree_reply_t>(m_connection, m_f.queryTreeReply,
                                                           m_f.queryTree(m_connection, window));
        return reply ? reply->root : xcb_window_t(XCB_WINDOW_NONE);
    }

    // The window a WINDOW property names, or none.
    xcb_window_t windowProperty(xcb_window_t window, xcb_atom_t property) const
    {
        const auto reply = getProperty(window, property, XCB_ATOM_WINDOW, 1);
        if (!reply || reply->type != XCB_ATOM_WINDOW || reply->format != 32
            || m_f.propertyValueLength(reply.get()) < 4)
            return XCB_WINDOW_NONE;
        xcb_window_t named;
        std::memcpy(&named, m_f.propertyValue(reply.get()), sizeof named);
        return named;
    }

    QString textProperty(xcb_window_t window, xcb_atom_t property) const
    {
        const auto reply = getProperty(window, property, XCB_GET_PROPERTY_TYPE_ANY, 64);
        if (!reply || reply->format != 8)
            return {};
        return QString::fromUtf8(static_cast<const char*>(m_f.propertyValue(reply.get())),
                                 m_f.propertyValueLength(reply.get()));
    }

private:
    Reply<xcb_get_property_reply_t> getProperty(xcb_window_t window, xcb_atom_t property,
                                              xcb_atom_t type, uint32_t longs) const
    {
        if (window == XCB_WINDOW_NONE || property == XCB_ATOM_NONE)
            return nullptr;
        const auto cookie = m_f.getProperty(m_connection, 0, window, property, type, 0, longs);
        return receive<xcb_get_property_reply_t>(m_connection, m_f.getPropertyReply, cookie);
    }

    const Xcb& m_f;
    xcb_connection_t* m_connection;
};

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
            dialog->setAttribute(Qt::WA_X11NetWmWindowTypeToolBar,
                                 minimiseFollowsWindowType(windowManagerName(dialog)));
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
    const Xcb* f = xcb();
    if (!connection || !f)
        return {};
    const WindowManagerQuery query(*f, connection);
    const xcb_atom_t check = query.atom("_NET_SUPPORTING_WM_CHECK");
    const xcb_window_t root = query.root(static_cast<xcb_window_t>(window->winId()));
    const xcb_window_t manager = query.windowProperty(root, check);
    // The check window names itself while its window manager runs; a property left behind
    // by one that has gone names a window that is no more.
    if (manager == XCB_WINDOW_NONE || query.windowProperty(manager, check) != manager)
        return {};
    return query.textProperty(manager, query.atom("_NET_WM_NAME"));
#else
    (void)window;
    return {};
#endif
}
