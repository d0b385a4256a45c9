#include "platform/errorbox.h"

#include <QApplication>
#include <QMessageBox>

#include <cstdio>

namespace {

std::function<void(const QString&)>& errorBoxHandler()
{
    static std::function<void(const QString&)> handler;
    return handler;
}

} // namespace

void setErrorBoxHandler(std::function<void(const QString& message)> handler)
{
    errorBoxHandler() = std::move(handler);
}

void showErrorBox(const QString& message)
{
    const QString text = message + QLatin1Char('.');
    if (errorBoxHandler()) {
        errorBoxHandler()(text);
        return;
    }
    // One box at a time: errors that come while it is up (a remote that keeps sending a bad
    // file, a timer that fails again) go to stderr instead of stacking boxes, each with an
    // event loop of its own, without limit.
    static bool showing = false;
    if (showing) {
        std::fprintf(stderr, "tonvik: %s\n", text.toLocal8Bit().constData());
        return;
    }
    showing = true;
    QMessageBox box(QMessageBox::Critical, QApplication::applicationDisplayName(), text,
                    QMessageBox::Ok, QApplication::activeWindow());
    box.exec();
    showing = false;
}
