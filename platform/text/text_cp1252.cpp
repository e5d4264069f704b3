/*
 * Converts text between UTF-8 and Windows-1252 one character at a time, with a Unicode code point
 * as the step between. Both directions share the HighControls table, indexed when decoding a byte
 * and searched when encoding one. Neither direction reports failure: a character without a
 * Windows-1252 byte comes out as '?'.
 */
#include "platform/text/text_cp1252.h"

namespace {

// 0x80..0x9F. The five bytes that Windows-1252 leaves undefined map to the C1 control with the
// same number, as Windows itself does, so every byte survives the round trip.
constexpr char32_t HighControls[32] = {
    0x20AC, 0x0081, 0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021, 0x02C6, 0x2030, 0x0160,
    0x2039, 0x0152, 0x008D, 0x017D, 0x008F, 0x0090, 0x2018, 0x2019, 0x201C, 0x201D, 0x2022,
    0x2013, 0x2014, 0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0x009D, 0x017E, 0x0178,
};

char32_t decodeByte(unsigned char byte) {
    if (byte >= 0x80 && byte <= 0x9F) return HighControls[byte - 0x80];
    return byte;
}

// Returns -1 when no byte exists. U+0080..U+009F must go through the table: U+0081 is found at
// index 1 and gives 0x81, but U+0080 gives -1.
int encodeCharacter(char32_t c) {
    if (c < 0x80 || (c >= 0xA0 && c <= 0xFF)) return static_cast<int>(c);
    for (int i = 0; i < 32; ++i)
        if (HighControls[i] == c) return 0x80 + i;
    return -1;
}

// Three bytes suffice, since decodeByte yields nothing above U+2122; U+20AC becomes E2 82 AC.
void appendUtf8(std::string& out, char32_t c) {
    if (c < 0x80) {
        out += static_cast<char>(c);
    } else if (c < 0x800) {
        out += static_cast<char>(0xC0 | (c >> 6));
        out += static_cast<char>(0x80 | (c & 0x3F));
    } else {
        out += static_cast<char>(0xE0 | (c >> 12));
        out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (c & 0x3F));
    }
}

// Reads one UTF-8 character; a malformed sequence yields U+FFFD and skips one byte.
char32_t nextCharacter(std::string_view text, std::size_t& at) {
    const auto byte = [&](std::size_t i) { return static_cast<unsigned char>(text[i]); };
    const unsigned char lead = byte(at);
    std::size_t length = lead < 0x80 ? 1 : (lead >> 5) == 0x6 ? 2 : (lead >> 4) == 0xE ? 3 : (lead >> 3) == 0x1E ? 4 : 0;
    if (length == 0 || at + length > text.size()) {
        ++at;
        return 0xFFFD;
    }
    // The mask drops the lead byte's length bits: 0x1F, 0x0F or 0x07 for lengths 2, 3 and 4.
    char32_t c = length == 1 ? char32_t{lead} : static_cast<char32_t>(lead & (0x7Fu >> length));
    for (std::size_t i = 1; i < length; ++i) {
        if ((byte(at + i) & 0xC0) != 0x80) {
            // Only the lead is skipped, so C3 41 still yields the 'A' after U+FFFD.
            ++at;
            return 0xFFFD;
        }
        c = (c << 6) | (byte(at + i) & 0x3F);
    }
    at += length;
    return c;
}

}  // namespace

std::string toCp1252(std::string_view utf8) {
    std::string out;
    for (std::size_t at = 0; at < utf8.size();) {
        const int byte = encodeCharacter(nextCharacter(utf8, at));
        out += byte < 0 ? '?' : static_cast<char>(byte);
    }
    return out;
}

std::string fromCp1252(std::string_view bytes) {
    std::string out;
    for (char b : bytes) appendUtf8(out, decodeByte(static_cast<unsigned char>(b)));
    return out;
}
