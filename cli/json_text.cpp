/*
 * Builds JSON text by appending to a string the caller owns, formats times, and checks whether a
 * given text is one JSON object. The appending functions rest on appendJson, which does the
 * quoting and escaping for names and values alike. The check runs a small recursive reader over
 * the text with one shared position; it builds no values and stops at the first error.
 */
#include "cli/json_text.h"

#include "wording/messages.h"

namespace {

constexpr char Hex[] = "0123456789abcdef";

}  // namespace

// The loop header has no step: each branch moves the position itself, by a whole UTF-8 character
// or by one byte.
void appendJson(std::string& out, std::string_view text) {
    out += '"';
    for (std::size_t at = 0; at < text.size();) {
        const auto c = static_cast<unsigned char>(text[at]);
        if (c >= 0x80) {
            const std::size_t length = utf8SequenceAt(text, at);
            if (length == 0) {
                out += "\xEF\xBF\xBD";  // U+FFFD for the byte that starts no character
                ++at;
            } else {
                out.append(text.substr(at, length));
                at += length;
            }
            continue;
        }
        // Moved on before the switch so no case has to do it; c still holds the byte.
        ++at;
        switch (c) {
        case '"': out += "\\\""; break;
        case '\\': out += "\\\\"; break;
        case '\n': out += "\\n"; break;
        case '\r': out += "\\r"; break;
        case '\t': out += "\\t"; break;
        default:
            if (c < 0x20 || c == 0x7F) {
                out += "\\u00";
                out += Hex[c >> 4];
                out += Hex[c & 15];
            } else {
                out += static_cast<char>(c);
            }
        }
    }
    out += '"';
}

void appendJsonOrNull(std::string& out, std::string_view text) {
    if (text.empty()) out += "null";
    else appendJson(out, text);
}

void appendUsbJson(std::string& out, const ports::UsbIdentity& usb) {
    if (!usb.present) {
        out += "null";
        return;
    }
    const std::pair<const char*, const std::string*> fields[] = {
        {"vendor_id", &usb.vendorId}, {"product_id", &usb.productId}, {"manufacturer", &usb.manufacturer},
        {"product", &usb.product},    {"serial", &usb.serial},
    };
    out += '{';
    for (const auto& [name, value] : fields) {
        // Right after the brace no comma is due. Later the text ends in a quote or in null, so
        // even a value whose own last character is a brace can't be mistaken for the start.
        if (out.back() != '{') out += ',';
        appendJson(out, name);
        out += ':';
        appendJsonOrNull(out, *value);
    }
    out += '}';
}

// Counted out by hand rather than through the C library's time functions, whose Windows runtime
// would bring its locale along.
std::string utcTimestamp(unsigned long long milliseconds) {
    // Whole days give the date and the rest of the day gives the time; years and then months are
    // taken off the days until what is left lies within one month.
    unsigned long long days = milliseconds / 86'400'000;
    const unsigned long long inDay = milliseconds % 86'400'000;
    unsigned year = 1970;
    const auto leap = [](unsigned y) { return (y % 4 == 0 && y % 100 != 0) || y % 400 == 0; };
    while (days >= (leap(year) ? 366u : 365u)) days -= leap(year++) ? 366u : 365u;
    static constexpr unsigned char MonthDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    unsigned month = 0;
    // Month and days count from 0: day 59 of 1970 loses 31 and 28, leaving month 2 and day 0,
    // which is 1 March. The leap day is added for month 1 only. The year loop leaves fewer days
    // than the year has, so month stops at 11 at the latest.
    for (unsigned length = 31; days >= length; length = MonthDays[month] + (month == 1 && leap(year) ? 1u : 0u)) {
        days -= length;
        ++month;
    }
    char text[] = "0000-00-00T00:00:00.000Z";
    // Fills the field from its right end and keeps the zeros in front: 7 in three digits gives
    // 007. Digits beyond the width are dropped, so the year is right up to 9999.
    const auto put = [&](std::size_t at, unsigned long long value, std::size_t digits) {
        for (std::size_t i = digits; i > 0; --i, value /= 10) text[at + i - 1] = static_cast<char>('0' + value % 10);
    };
    put(0, year, 4);
    put(5, month + 1, 2);
    put(8, days + 1, 2);
    put(11, inDay / 3'600'000, 2);
    put(14, inDay / 60'000 % 60, 2);
    put(17, inDay / 1000 % 60, 2);
    put(20, inDay % 1000, 3);
    return text;
}

namespace {

// A reader that only says whether the text is one JSON value (RFC 8259), as far as `depth` goes.
struct JsonReader {
    std::string_view text;
    // Only moves forward. After a false it stays where reading stopped, so a failure has to end
    // the whole check rather than lead to another attempt.
    std::size_t at = 0;

    void space() {
        while (at < text.size() && (text[at] == ' ' || text[at] == '\t' || text[at] == '\n' || text[at] == '\r')) ++at;
    }
    // Skips blanks first, which is how blanks before brackets, colons, commas and keys are allowed
    // without a rule for each.
    bool take(char c) {
        space();
        if (at >= text.size() || text[at] != c) return false;
        ++at;
        return true;
    }
    // Does not look at what follows: in truex the x is left over and fails at the next expected
    // character.
    bool word(std::string_view w) {
        if (text.substr(at, w.size()) != w) return false;
        at += w.size();
        return true;
    }
    bool digits() {
        const std::size_t from = at;
        while (at < text.size() && text[at] >= '0' && text[at] <= '9') ++at;
        return at > from;
    }
    bool number() {
        if (at < text.size() && text[at] == '-') ++at;
        // A leading zero stands alone: of 01 only the 0 is read, and the 1 then fails where a
        // comma or a closing bracket is expected.
        if (at < text.size() && text[at] == '0') ++at;
        else if (!digits()) return false;
        // The comma operator steps over the point and then demands a digit, so 1. is refused.
        if (at < text.size() && text[at] == '.' && (++at, !digits())) return false;
        if (at < text.size() && (text[at] == 'e' || text[at] == 'E')) {
            ++at;
            if (at < text.size() && (text[at] == '+' || text[at] == '-')) ++at;
            if (!digits()) return false;
        }
        return true;
    }
    bool string() {
        if (!take('"')) return false;
        while (at < text.size()) {
            const auto c = static_cast<unsigned char>(text[at]);
            if (c == '"') {
                ++at;
                return true;
            }
            // Control characters must be escaped inside a string; a raw line break ends the check.
            if (c < 0x20) return false;
            if (c == '\\') {
                if (++at >= text.size()) return false;
                const char e = text[at++];
                if (e == 'u') {
                    for (int i = 0; i < 4; ++i, ++at)
                        if (at >= text.size() ||
                            std::string_view("0123456789abcdefABCDEF").find(text[at]) == std::string_view::npos)
                            return false;
                } else if (std::string_view("\"\\/bfnrt").find(e) == std::string_view::npos) {
                    return false;
                }
                continue;
            }
            if (c >= 0x80) {
                const std::size_t length = utf8SequenceAt(text, at);
                if (length == 0) return false;
                at += length;
                continue;
            }
            ++at;
        }
        return false;
    }
    // The depth bounds the recursion, and so the stack a hostile nesting could use. With 2, an
    // object holding a number passes, but a number in an array in that object arrives at 0 and is
    // refused.
    bool value(int depth) {
        if (depth == 0) return false;
        space();
        if (at >= text.size()) return false;
        switch (text[at]) {
        case '{':
            ++at;
            // The empty object is settled here, because the loop demands a key each time; that
            // also refuses a comma right before the closing brace.
            if (take('}')) return true;
            do {
                if (!string() || !take(':') || !value(depth - 1)) return false;
            } while (take(','));
            return take('}');
        case '[':
            ++at;
            if (take(']')) return true;
            do {
                if (!value(depth - 1)) return false;
            } while (take(','));
            return take(']');
        case '"': return string();
        case 't': return word("true");
        case 'f': return word("false");
        case 'n': return word("null");
        // Anything else must be a number; a character that starts none fails for want of a digit.
        default: return number();
        }
    }
};

}  // namespace

// The brace is tested first because the reader would accept any kind of value. At most 256 levels
// may nest, and after the closing brace only blanks may follow.
bool isJsonObject(std::string_view text) {
    JsonReader reader{text};
    reader.space();
    if (reader.at >= text.size() || text[reader.at] != '{' || !reader.value(256)) return false;
    reader.space();
    return reader.at == text.size();
}
