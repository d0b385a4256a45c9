#pragma once

#include <cstddef>
#include <string_view>

namespace midi {

// The most characters of one title, name or text the program shows or hands on (the panel,
// window titles, the remote's metadata, a sound server's stream and media names) and of one
// syllable of the words. A file may hold megabytes in one text event; a sound server drops a
// client whose stream name is that long, and a window lays such a line out for seconds.
constexpr std::size_t maxShownChars = 256;

// The start of UTF-8 text with at most maxChars characters, cut before a character's first
// byte so that no sequence is split. Bytes that are not UTF-8 count as characters each when
// they lead and not at all when they continue, so the cut also stops at 4 bytes a
// character: text in another character set stays bounded too.
constexpr std::string_view utf8Prefix(std::string_view text, std::size_t maxChars = maxShownChars)
{
    const auto continues = [](char c) { return (static_cast<unsigned char>(c) & 0xC0) == 0x80; };
    std::size_t characters = 0;
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (i >= 4 * maxChars) {
            // Back to the start of the character the byte limit falls in, at most 3 bytes.
            std::size_t end = i;
            while (end > i - 3 && end > 0 && continues(text[end]))
                --end;
            return text.substr(0, continues(text[end]) ? i : end);
        }
        if (!continues(text[i]) && ++characters > maxChars)
            return text.substr(0, i);
    }
    return text;
}

} // namespace midi
