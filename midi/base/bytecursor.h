#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

namespace midi {

// Thrown by ByteCursor when a read would run past its end. The reader catches it where it
// knows what was being read and turns it into a MidiFileError (or ends a sloppy track).
struct CursorEnd {
};

// Bounds-checked reading of big-endian MIDI data. Every byte the reader looks at goes
// through one of these; a cursor never reads outside the span it was given. Offsets are
// counted from `base`, the position of the span within the whole file, so errors can say
// where in the file they are.
class ByteCursor {
public:
    ByteCursor(std::span<const std::uint8_t> bytes, std::size_t base = 0)
        : m_begin(bytes.data()), m_pos(bytes.data()), m_end(bytes.data() + bytes.size()),
          m_base(base)
    {
    }

    std::size_t remaining() const { return static_cast<std::size_t>(m_end - m_pos); }
    bool atEnd() const { return m_pos == m_end; }
    // Position in the file.
    std::size_t offset() const { return m_base + static_cast<std::size_t>(m_pos - m_begin); }

    std::uint8_t peek() const
    {
        if (m_pos == m_end)
            throw CursorEnd{};
        return *m_pos;
    }

    std::uint8_t u8()
    {
        if (m_pos == m_end)
            throw CursorEnd{};
        return *m_pos++;
    }

    std::uint16_t be16()
    {
        need(2);
        const auto value = static_cast<std::uint16_t>(m_pos[0] << 8 | m_pos[1]);
        m_pos += 2;
        return value;
    }

    std::uint32_t be32()
    {
        need(4);
        const std::uint32_t value = std::uint32_t{m_pos[0]} << 24 | std::uint32_t{m_pos[1]} << 16 |
                                    std::uint32_t{m_pos[2]} << 8 | std::uint32_t{m_pos[3]};
        m_pos += 4;
        return value;
    }

    // Little-endian, as RIFF chunk lengths are.
    std::uint32_t le32()
    {
        need(4);
        const std::uint32_t value = std::uint32_t{m_pos[0]} | std::uint32_t{m_pos[1]} << 8 |
                                    std::uint32_t{m_pos[2]} << 16 | std::uint32_t{m_pos[3]} << 24;
        m_pos += 4;
        return value;
    }

    // A variable-length number: 7 bits a byte, high bit set on every byte but the last.
    // Returns false (cursor after the fourth byte) when it runs longer than 4 bytes.
    bool vlq(std::uint32_t& value)
    {
        std::uint32_t result = 0;
        for (int i = 0; i < 4; ++i) {
            const std::uint8_t byte = u8();
            result = result << 7 | (byte & 0x7Fu);
            if (!(byte & 0x80u)) {
                value = result;
                return true;
            }
        }
        return false;
    }

    std::span<const std::uint8_t> bytes(std::size_t count)
    {
        need(count);
        std::span<const std::uint8_t> result(m_pos, count);
        m_pos += count;
        return result;
    }

    void skip(std::size_t count)
    {
        need(count);
        m_pos += count;
    }

    // What is left, without moving.
    std::span<const std::uint8_t> rest() const { return {m_pos, remaining()}; }

    // A cursor over the next `count` bytes (at most what remains); this one moves past them.
    ByteCursor take(std::size_t count)
    {
        if (count > remaining())
            count = remaining();
        ByteCursor part({m_pos, count}, offset());
        m_pos += count;
        return part;
    }

private:
    void need(std::size_t count) const
    {
        if (count > remaining())
            throw CursorEnd{};
    }

    const std::uint8_t* m_begin;
    const std::uint8_t* m_pos;
    const std::uint8_t* m_end;
    std::size_t m_base;
};

} // namespace midi
