#include "cli/json_text.h"

namespace {

constexpr char Hex[] = "0123456789abcdef";

}  // namespace

// RFC 3629: no overlong forms, no surrogates, nothing past U+10FFFF.
std::size_t utf8SequenceAt(std::string_view text, std::size_t at) {
    const auto byte = [&](std::size_t i) { return static_cast<unsigned char>(text[i]); };
    const unsigned char lead = byte(at);
    std::size_t length = 0;
    unsigned char low = 0x80;
    unsigned char high = 0xBF;
    if (lead >= 0xC2 && lead <= 0xDF) length = 2;
    else if (lead >= 0xE0 && lead <= 0xEF) {
        length = 3;
        if (lead == 0xE0) low = 0xA0;
        if (lead == 0xED) high = 0x9F;
    } else if (lead >= 0xF0 && lead <= 0xF4) {
        length = 4;
        if (lead == 0xF0) low = 0x90;
        if (lead == 0xF4) high = 0x8F;
    } else return 0;
    if (at + length > text.size()) return 0;
    if (byte(at + 1) < low || byte(at + 1) > high) return 0;
    for (std::size_t i = 2; i < length; ++i)
        if (byte(at + i) < 0x80 || byte(at + i) > 0xBF) return 0;
    return length;
}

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
    unsigned long long days = milliseconds / 86'400'000;
    const unsigned long long inDay = milliseconds % 86'400'000;
    unsigned year = 1970;
    const auto leap = [](unsigned y) { return (y % 4 == 0 && y % 100 != 0) || y % 400 == 0; };
    while (days >= (leap(year) ? 366u : 365u)) days -= leap(year++) ? 366u : 365u;
    static constexpr unsigned char MonthDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    unsigned month = 0;
    for (unsigned length = 31; days >= length; length = MonthDays[month] + (month == 1 && leap(year) ? 1u : 0u)) {
        days -= length;
        ++month;
    }
    char text[] = "0000-00-00T00:00:00.000Z";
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
