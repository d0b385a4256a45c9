// Draws the main window's twelve LED labels, with their colours, sizes and places, on the
// black panel and saves the picture as a PNG, so the LED look can be checked by eye:
//
//   render_led_labels out.png [zoom]
//
// zoom (1 to 8, default 1) enlarges the picture pixel by pixel. Runs without a display.

#include <QApplication>
#include <QImage>
#include <QPalette>
#include <QWidget>
#include <cstdio>
#include <cstdlib>

#include "controls/led/ledlabel.h"
#include "platform/colour.h"

namespace {

constexpr Colour titleColour = 0x00FFFF80;  // light cyan
constexpr Colour unlitGreen = 0x00004000;   // dark green

struct Field {
    const char* name;
    int left;
    int top;
    int columns;
    Colour lit;
    const char* caption;
};

// In the order the window's layout creates them: later ones paint over earlier ones.
constexpr Field fields[] = {
    {"SekundySkladby", 245, 67, 2, clLime, "07"},
    {"MinutySkladby", 195, 67, 2, clLime, "03"},
    {"Nazev", 195, 8, 11, clYellow, "SONG.MID"},
    {"LEDLabel1", 229, 67, 1, clLime, ":"},
    {"Nazev_tit", 8, 8, 11, titleColour, "Track name:"},
    {"Mod_tit", 8, 38, 11, titleColour, "track mode:"},
    {"Cas_tit", 8, 68, 11, titleColour, "TRACK TIME:"},
    {"Mode", 195, 38, 11, clLime, "Playing"},
    {"CelkMinuty", 300, 67, 2, clLime, "04"},
    {"CelkSekundy", 348, 67, 2, clLime, "59"},
    {"LEDLabel2", 333, 67, 1, clLime, ":"},
    {"Lomitka", 281, 67, 1, clLime, "/"},
};

} // namespace

int main(int argc, char** argv)
{
    if (argc < 2 || argc > 3) {
        std::fprintf(stderr, "usage: %s out.png [zoom]\n", argv[0]);
        return 2;
    }
    const int zoom = argc == 3 ? std::atoi(argv[2]) : 1;
    if (zoom < 1 || zoom > 8) {
        std::fprintf(stderr, "zoom must be 1 to 8\n");
        return 2;
    }
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);

    QWidget panel;
    panel.resize(389, 149);
    QPalette palette = panel.palette();
    palette.setColor(QPalette::Window, Qt::black);
    panel.setPalette(palette);
    panel.setAutoFillBackground(true);

    for (const Field& field : fields) {
        auto* label = new TLEDLabel(&panel);
        label->setObjectName(field.name);
        label->setUnlitColor(unlitGreen);
        label->setLitColor(field.lit);
        label->setColumns(field.columns);
        label->move(field.left, field.top);
        label->setCaption(QString::fromLatin1(field.caption));
    }

    QImage image = panel.grab().toImage();
    if (zoom > 1)
        image = image.scaled(image.size() * zoom, Qt::IgnoreAspectRatio, Qt::FastTransformation);
    if (!image.save(QString::fromLocal8Bit(argv[1]), "PNG")) {
        std::fprintf(stderr, "cannot write %s\n", argv[1]);
        return 1;
    }
    return 0;
}
