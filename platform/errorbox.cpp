#include "platform/errorbox.h"

#include <QApplication>
#include <QMessageBox>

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
    QMessageBox box(QMessageBox::Critical, QApplication::applicationDisplayName(), text,
                    QMessageBox::Ok, QApplication::activeWindow());
    box.exec();
}
