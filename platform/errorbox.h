#pragma once

#include <QObject>
#include <QString>
#include <exception>
#include <functional>
#include <type_traits>

// The program's one exception boundary. Every event handler (button, key, timer, window
// creation) runs inside guarded(): an exception ends that handler and shows one modal
// box titled with the application's name, the message followed by ".", a stop icon and
// OK. Nothing escapes into Qt. Signals reach their handlers through connectGuarded(), so a
// new entry point gets the boundary by being connected.

// Shows the error box for a message (the "." is added here). While a box is up, another
// error goes to stderr: there is one box at a time.
void showErrorBox(const QString& message);

// Tests may replace the box; an empty function restores it.
void setErrorBoxHandler(std::function<void(const QString& message)> handler);

template <class Handler>
void guarded(Handler&& handler) noexcept
{
    try {
        handler();
    } catch (const std::exception& e) {
        showErrorBox(QString::fromLocal8Bit(e.what()));
    } catch (...) {
        showErrorBox(QStringLiteral("Unknown error"));
    }
}

namespace errorbox_detail {

// Calls a handler with the signal's arguments when it takes them, else with none; a member
// function is called on the receiver.
template <class Receiver, class Handler, class... Args>
void invoke(Receiver* receiver, Handler& handler, Args&&... args)
{
    if constexpr (std::is_member_function_pointer_v<Handler>) {
        if constexpr (std::is_invocable_v<Handler, Receiver*, Args&...>)
            (receiver->*handler)(args...);
        else
            (receiver->*handler)();
    } else if constexpr (std::is_invocable_v<Handler&, Args&...>) {
        handler(args...);
    } else {
        handler();
    }
}

} // namespace errorbox_detail

// Connects a signal to a handler that runs inside guarded(). The handler is a callable or a
// member function of the receiver, taking the signal's arguments or none; the connection
// ends with the receiver.
template <class Sender, class Signal, class Receiver, class Handler>
QMetaObject::Connection connectGuarded(Sender* sender, Signal signal, Receiver* receiver, Handler handler)
{
    return QObject::connect(sender, signal, receiver, [receiver, handler](auto&&... args) mutable -> void {
        guarded([&] { errorbox_detail::invoke(receiver, handler, args...); });
    });
}
