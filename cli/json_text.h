#pragma once
// The little JSON the console program writes (RFC 8259): strings, the adapter, times.
//
//   appendJson      a string, quoted and escaped: quotes, backslashes and control characters as
//                   escapes, bytes that are no UTF-8 as U+FFFD, so any name gives valid JSON
//   appendJsonOrNull  the same, or null for an empty text
//   appendUsbJson   an adapter as an object (vendor_id, product_id, manufacturer, product,
//                   serial; a missing string is null), or null when it is no USB device
//   isJsonObject    whether a text is one JSON object and nothing else (blanks around it aside)
//   utcTimestamp    milliseconds since 1970 as RFC 3339 in UTC: 2027-01-03T22:50:12.345Z
//   utf8SequenceAt  (wording/messages.h) the length of the well-formed UTF-8 character at
//                   `at`, or 0 for a byte that starts none

#include "platform/ports/ports.h"
#include "wording/messages.h"

#include <string>
#include <string_view>

void appendJson(std::string& out, std::string_view text);
void appendJsonOrNull(std::string& out, std::string_view text);
void appendUsbJson(std::string& out, const ports::UsbIdentity& usb);
std::string utcTimestamp(unsigned long long milliseconds);
bool isJsonObject(std::string_view text);
