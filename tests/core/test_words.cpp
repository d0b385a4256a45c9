/*
 * Checks that shownText leaves short text alone and cuts longer text at midi::maxShownChars
 * characters, counting a surrogate pair as one.
 */
#include "core/words.h"

#include <gtest/gtest.h>

namespace {

constexpr auto cap = static_cast<qsizetype>(midi::maxShownChars);

TEST(ShownText, CutAtTheCapNeverInsideASurrogatePair)
{
    // Counts as one character: after cap - 1 letters the first emoji still fits whole, giving cap
    // + 1 units, and the second is cut.
    const QString emoji = QString::fromUtf8("\xF0\x9F\x8E\xB5");  // two UTF-16 units
    struct Case {
        const char* name;
        QString text;
        QString shown;
    } cases[] = {
        {"short_untouched", QStringLiteral("Yesterday"), QStringLiteral("Yesterday")},
        {"ascii", QString(300, QLatin1Char('a')), QString(cap, QLatin1Char('a'))},
        {"two_byte_utf8", QString(300, QChar(0xE9)), QString(cap, QChar(0xE9))},
        {"emoji_at_the_edge", QString(cap - 1, QLatin1Char('a')) + emoji + emoji,
         QString(cap - 1, QLatin1Char('a')) + emoji},
        {"emojis_count_as_characters", emoji.repeated(300), emoji.repeated(cap)},
    };
    for (const Case& c : cases)
        EXPECT_EQ(shownText(c.text), c.shown) << c.name;
}

} // namespace
