// The error box: one at a time, whatever keeps failing while it is up.
#include "platform/errorbox.h"

#include <QApplication>
#include <QMessageBox>
#include <QTimer>
#include <gtest/gtest.h>

#include <algorithm>

namespace {

// Closes every box that shows.
void closeBoxes()
{
    for (QWidget* widget : QApplication::topLevelWidgets())
        if (auto* box = qobject_cast<QMessageBox*>(widget); box && box->isVisible())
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
    // Watches how many boxes show at once and, from the second tick on, closes them, so that
    // a box that stacks on another is seen and every box goes again.
    int mostAtOnce = 0;
    int ticks = 0;
    QTimer watch;
    watch.setInterval(30);
    QObject::connect(&watch, &QTimer::timeout, [&] {
        mostAtOnce = std::max(mostAtOnce, visibleBoxes());
        if (++ticks > 3)
            closeBoxes();
    });
    watch.start();
    // While the first box waits for OK, a flood of errors arrives (as from a remote).
    QTimer::singleShot(20, [] {
        for (int i = 0; i < 50; ++i)
            showErrorBox(QStringLiteral("Another failure"));
    });
    showErrorBox(QStringLiteral("The first failure"));
    EXPECT_EQ(mostAtOnce, 1);
    EXPECT_EQ(visibleBoxes(), 0);

    // Once it is closed, the next error gets a box of its own again.
    mostAtOnce = 0;
    ticks = 0;
    showErrorBox(QStringLiteral("A later failure"));
    EXPECT_EQ(mostAtOnce, 1);
}

} // namespace
