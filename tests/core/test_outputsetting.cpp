// File names as the file system's bytes and as text: a name that is not UTF-8 goes there and
// back unchanged, and is shown with U+FFFD for each byte that is not.
#include "core/outputsetting.h"

#include <QDir>
#include <QTemporaryDir>
#include <gtest/gtest.h>

#include <string>

namespace {

TEST(PathNames, GoBackToTheSameBytesAndShowWhatIsNotUtf8AsReplacement)
{
    using namespace std::string_literals;
    struct Case {
        std::string bytes;
        QString shown;
    };
    const Case cases[] = {
        {"/music/plain.mid", QStringLiteral("/music/plain.mid")},
        {"/music/\xC3\xA9t\xC3\xA9 \xF0\x9F\x8E\xB5.mid", QStringLiteral("/music/été 🎵.mid")},
        {"/music/bad\xFF\xFE.mid", QStringLiteral("/music/bad\uFFFD\uFFFD.mid")},
        {"\xE9t\xE9", QStringLiteral("\uFFFDt\uFFFD")},                  // Latin-1
        {"a\xC3", QStringLiteral("a\uFFFD")},                              // cut off at the end
        {"\xC3(", QStringLiteral("\uFFFD(")},                              // cut off before another
        {"\xC0\xAF", QStringLiteral("\uFFFD\uFFFD")},                      // overlong '/'
        {"\xED\xA0\x80", QStringLiteral("\uFFFD\uFFFD\uFFFD")},            // a surrogate's bytes
        {"\xF4\x90\x80\x80", QStringLiteral("\uFFFD\uFFFD\uFFFD\uFFFD")},  // above U+10FFFF
        {"nul\0inside"s, QStringLiteral("nul") + QChar(0) + QStringLiteral("inside")},
    };
    for (const Case& c : cases) {
        const QString text = pathText(c.bytes);
        EXPECT_EQ(pathBytes(text), c.bytes) << c.bytes;
        EXPECT_EQ(shownPath(text).toStdString(), c.shown.toStdString()) << c.bytes;
    }
}

TEST(PathNames, AreMadeAbsoluteWithoutLosingBytes)
{
    QTemporaryDir dir;
    const QString before = QDir::currentPath();
    ASSERT_TRUE(QDir::setCurrent(dir.path()));
    const std::string here = pathBytes(QDir::currentPath());
    EXPECT_EQ(pathBytes(absolutePathOf(pathText("sub/../bad\xFF\xFE.mid"))), here + "/bad\xFF\xFE.mid");
    EXPECT_EQ(pathBytes(absolutePathOf(pathText("/a/./b/../bad\xFF.mid"))), "/a/bad\xFF.mid");
    QDir::setCurrent(before);
}

TEST(PathNames, FileUrisCarryTheBytes)
{
    EXPECT_EQ(fileUriOfPath(QStringLiteral("/a b/été.mid")).toStdString(), "file:///a%20b/%C3%A9t%C3%A9.mid");
    EXPECT_EQ(fileUriOfPath(pathText("/music/bad\xFF\xFE.mid")).toStdString(), "file:///music/bad%FF%FE.mid");
}

} // namespace
