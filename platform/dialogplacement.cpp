/*
 * Places a window by its frame and tells from the platform name whether window places mean
 * anything.
 */
#include "platform/dialogplacement.h"

#include <QGuiApplication>
#include <QRect>
#include <QScreen>
#include <QWidget>

void centreOnScreen(QWidget* window)
{
    QWidget* parent = window->parentWidget();
    QScreen* screen = parent ? parent->screen() : QGuiApplication::primaryScreen();
    if (!screen)
        return;
    QRect frame = window->frameGeometry();
    frame.moveCenter(screen->availableGeometry().center());
    // move() counts from the frame's corner, so the title bar is centred too.
    window->move(frame.topLeft());
}

bool windowPlacesKnown()
{
    // "wayland", "wayland-egl", "wayland-xcomposite-egl", ...
    return !QGuiApplication::platformName().startsWith(QLatin1String("wayland"));
}
