// The error box: one at a time, whatever keeps failing while it is up.
#include "platform/errorbox.h"

#include <QApplication>
#include <QMessageBox>
#include <QTimer>
#include <gtest/gtest.h>

namespace {

// Closes every box that shows, innermost first.
void closeBoxes()
{
    while (auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget()))
        box->done(QMessageBox::Ok);
}

int visibleBoxes()
{
    int count = 0;
    for (QWidget* widget : QApplication::topLevelWidgets())
        if (qobject_cast<QMessageBox*>(widget) && widget->isVisible())
            ++count;
    return count;
}

TEST(ErrorBox, ErrorsWhileABoxIsUpDoNotStackMoreBoxes)
{
    setErrorBoxHandler({});
    int boxesSeen = -1;
    // While the first box waits for OK, a flood of errors arrives (as from a remote).
    QTimer::singleShot(50, [] {
        for (int i = 0; i < 200; ++i)
            showErrorBox(QStringLiteral("Another failure"));
    });
    QTimer::singleShot(150, [&] {
        boxesSeen = visibleBoxes();
        closeBoxes();
    });
    showErrorBox(QStringLiteral("The first failure"));
    EXPECT_EQ(boxesSeen, 1);
    EXPECT_EQ(visibleBoxes(), 0);

    // Once it is closed, the next error gets a box of its own again.
    QTimer::singleShot(50, [&] {
        boxesSeen = visibleBoxes();
        closeBoxes();
    });
    showErrorBox(QStringLiteral("A later failure"));
    EXPECT_EQ(boxesSeen, 1);
}

} // namespace
