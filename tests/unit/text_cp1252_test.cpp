#include "platform/text/text_cp1252.h"

#include <gtest/gtest.h>

#include <string>

namespace {

TEST(TextCp1252, CaptionsBecomeTheirWindowsBytes) {
    struct Case {
        std::string utf8;
        std::string bytes;
    };
    const Case cases[] = {
        {"COM1", "COM1"},
        {"Alle Ausg\u00e4nge an", "Alle Ausg\xE4nge an"},
        {"\u00dcbernehmen", "\xDC" "bernehmen"},
        {"\u20ac \u201equoted\u201c \u0178", "\x80 \x84quoted\x93 \x9F"},
        {"\u4e2d", "?"},       // no Windows-1252 byte for it
        {"a\xC3", "a?"},       // cut inside a character
        {"\xFF" "b", "?b"},    // not UTF-8 at all
    };
    for (const Case& c : cases) {
        EXPECT_EQ(toCp1252(c.utf8), c.bytes) << c.utf8;
    }
}

TEST(TextCp1252, EveryByteSurvivesTheRoundTrip) {
    std::string all;
    // Starts at 1, so NUL is left out; bytes without a character in Windows-1252, such as 0x81,
    // must survive too.
    for (int b = 1; b < 256; ++b) all += static_cast<char>(b);
    const std::string utf8 = fromCp1252(all);
    EXPECT_EQ(toCp1252(utf8), all);
    EXPECT_EQ(fromCp1252("\xE4\xDC"), "\u00e4\u00dc");
}

}  // namespace
