/*
 * Converts between QColor and integer colours that keep red in the lowest byte, then green, then
 * blue. A negative value names a system colour instead, which ColorToRGB() looks up in the Qt
 * palette; toQColor() resolves through it first.
 */
#include "platform/colour.h"

#include <QGuiApplication>
#include <QPalette>

namespace {

QColor systemColour(Colour colour)
{
    // Without a GUI application object, a default-constructed palette stands in for the
    // application's.
    const QPalette palette = qobject_cast<QGuiApplication*>(QCoreApplication::instance())
                                 ? QGuiApplication::palette()
                                 : QPalette();
    // Only the low byte selects the colour; an index not listed gets the window background.
    switch (static_cast<std::uint32_t>(colour) & 0xFF) {
    case 0x05: return palette.color(QPalette::Active, QPalette::Base);
    case 0x0F: return palette.color(QPalette::Active, QPalette::Button);
    case 0x10: return palette.color(QPalette::Active, QPalette::Dark);
    case 0x11: return palette.color(QPalette::Disabled, QPalette::WindowText);
    case 0x14: return palette.color(QPalette::Active, QPalette::Light);
    default: return palette.color(QPalette::Active, QPalette::Window);
    }
}

} // namespace

Colour fromQColor(const QColor& colour)
{
    return static_cast<Colour>(colour.red() | (colour.green() << 8) | (colour.blue() << 16));
}

Colour ColorToRGB(Colour colour)
{
    if (colour < 0)
        return fromQColor(systemColour(colour));
    return colour & 0x00FFFFFF;
}

QColor toQColor(Colour colour)
{
    const Colour rgb = ColorToRGB(colour);
    // 0xFF8000 gives red 0, green 128, blue 255.
    return QColor(rgb & 0xFF, (rgb >> 8) & 0xFF, (rgb >> 16) & 0xFF);
}
