#pragma once

#include <QString>
#include <exception>
#include <functional>

// The program's one exception boundary. Every event handler (button, key, timer, window
// creation) runs inside guarded(): an exception ends that handler and shows one modal
// box titled with the application's name, the message followed by ".", a stop icon and
// OK. Nothing escapes into Qt.

// Shows the error box for a message (the "." is added here).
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
