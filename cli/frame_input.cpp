/*
 * Turns a file or the standard input into a sequence of frames, one for each call of nextFrame.
 * Raw chunks pass through decodeInput, which settles the encoding on the first bytes and appends
 * UTF-8 to the input's text; nextFrame cuts lines from that text and reads on only when no whole
 * line is left. Decoder, text and position live in FrameInput, so a character or a line may be
 * split between two reads. Opening comes first and closing last, and refusals are worded by the
 * helpers at the top.
 */
#include "cli/frame_input.h"

#include "wording/messages.h"

namespace {

// Expects a code point up to 0x10FFFF that is no surrogate; decodeUtf16 sorts those out before it
// calls.
void appendUtf8(unsigned code, std::string& text) {
    if (code < 0x80) {
        text += static_cast<char>(code);
    } else if (code < 0x800) {
        // The lead byte takes the bits above the low six: 0xFC gives 0xC0 | 3 = 0xC3, then 0x80 |
        // 0x3C = 0xBC.
        text += static_cast<char>(0xC0 | (code >> 6));
        text += static_cast<char>(0x80 | (code & 0x3F));
    } else if (code < 0x10000) {
        text += static_cast<char>(0xE0 | (code >> 12));
        text += static_cast<char>(0x80 | ((code >> 6) & 0x3F));
        text += static_cast<char>(0x80 | (code & 0x3F));
    } else {
        text += static_cast<char>(0xF0 | (code >> 18));
        text += static_cast<char>(0x80 | ((code >> 12) & 0x3F));
        text += static_cast<char>(0x80 | ((code >> 6) & 0x3F));
        text += static_cast<char>(0x80 | (code & 0x3F));
    }
}

// Put in for half a surrogate pair or half a unit, so damaged UTF-16 leaves a visible character
// instead of vanishing or giving invalid UTF-8.
constexpr unsigned Replacement = 0xFFFD;

// Handles whole two-byte units only; decodeInput keeps an odd last byte for the next piece. A high
// surrogate at the end of a piece waits in pendingHigh, where 0 can mean none because a high
// surrogate is at least 0xD800.
void decodeUtf16(InputDecoder& decoder, std::string_view bytes, std::string& text) {
    const bool little = decoder.encoding == TextEncoding::Utf16Le;
    for (std::size_t i = 0; i + 1 < bytes.size(); i += 2) {
        const auto first = static_cast<unsigned char>(bytes[i]);
        const auto second = static_cast<unsigned char>(bytes[i + 1]);
        // The bytes 31 00 in little-endian order and 00 31 in big-endian order both give 0x0031,
        // the character 1.
        const unsigned unit = little ? first | (second << 8) : (first << 8) | second;
        if (decoder.pendingHigh != 0) {
            const unsigned high = decoder.pendingHigh;
            decoder.pendingHigh = 0;
            if (unit >= 0xDC00 && unit <= 0xDFFF) {
                // Each half carries ten bits: D83D and DE00 give 0x10000 + (0x3D << 10) + 0x200 =
                // 0x1F600.
                appendUtf8(0x10000 + ((high - 0xD800) << 10) + (unit - 0xDC00), text);
                continue;
            }
            // Only the lone high half is replaced. The unit that followed it is still judged
            // below, since it may be an ordinary character or the start of another pair.
            appendUtf8(Replacement, text);
        }
        if (unit >= 0xD800 && unit <= 0xDBFF) decoder.pendingHigh = unit;
        else if (unit >= 0xDC00 && unit <= 0xDFFF) appendUtf8(Replacement, text);
        else appendUtf8(unit, text);
    }
}

// The line number is passed in because nextFrame also refuses a line that it has not counted yet.
std::string tooLong(const FrameInput& input, std::size_t line) {
    return "Zeile " + std::to_string(line) + " in " + input.source + " ist l\u00e4nger als " +
           std::to_string(FrameInputLimits::MaxLineBytes) + " Bytes; keine Liste von Mustern.";
}

// Serves the byte limit and the line limit alike; both hold only for input that is not streamed,
// hence the advice to use a pipe.
std::string tooBig(const FrameInput& input) {
    return input.source + " ist zu gro\u00df: eine Datei mit Mustern hat h\u00f6chstens " +
           std::to_string(FrameInputLimits::MaxFileBytes / (1024 * 1024)) + " MiB und " +
           std::to_string(FrameInputLimits::MaxFileLines) +
           " Zeilen. Die Liste teilen oder \u00fcber eine Pipe (play -) schicken, dann wird sie Zeile f\u00fcr Zeile gespielt.";
}

// The source text itself tells the standard input from a file here, so it must match the wording
// openFrameInput sets, and be set before this is called.
std::string unreadable(const FrameInput& input, long error) {
    const std::string reason = systemWordsInBrackets(console::systemText(error)) + ".";
    return input.source == "der Eingabe" ? "Die Eingabe l\u00e4sst sich nicht lesen" + reason
                                         : "Die Datei " + input.source + " l\u00e4sst sich nicht lesen" + reason;
}

// Relies on lineNumber already counting the refused line. The pattern length it names follows
// patternLength, where 0 stands for any whole number of registers.
std::string badLine(const FrameInput& input, std::string_view line) {
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    bool shortened = false;
    std::string text = "Zeile " + std::to_string(input.lineNumber) + " in " + input.source +
                       " hat nicht die Form MUSTER [MS]: " + quoted(nameForMessage(line, shortened)) +
                       ". MUSTER sind " +
                       (input.patternLength == 8   ? std::string("acht")
                        : input.patternLength == 0 ? std::string("8, 16, ... 256")
                                                   : std::to_string(input.patternLength)) +
                       " Zeichen 0 oder 1, Bit1 zuerst; MS ist die Wartezeit danach, 0 bis " +
                       std::to_string(CliLimits::MaxWaitMs) + " Millisekunden.";
    // UTF-16 without a byte-order mark reads as text with a zero byte after every character.
    if (line.find('\0') != std::string_view::npos)
        return text + " Die Zeile enth\u00e4lt Null-Bytes: wohl UTF-16 ohne Kennung. Die Datei als UTF-8 speichern.";
    return text + " Die Zeile berichtigen.";
}

}  // namespace

// Appends to the text and never clears it. The caller passes atEnd once, after the last bytes, so
// that held leftovers are released; an input without any bytes leaves the encoding undecided.
void decodeInput(InputDecoder& decoder, std::string_view bytes, bool atEnd, std::string& text) {
    std::string joined;
    if (!decoder.held.empty()) {
        // The view is pointed at this joined copy, which therefore has to live until the function
        // returns.
        joined = decoder.held + std::string(bytes);
        decoder.held.clear();
        bytes = joined;
    }
    if (decoder.encoding == TextEncoding::Unknown) {
        // Decided on as few bytes as tell it, so a stream's first line is not held back.
        const auto at = [&](std::size_t i) { return static_cast<unsigned char>(bytes[i]); };
        if (bytes.empty()) return;
        // True as long as the bytes seen so far agree with EF BB BF: a lone EF still counts, EF
        // followed by 41 does not.
        const bool maybeUtf8Mark = at(0) == 0xEF && (bytes.size() < 2 || at(1) == 0xBB) &&
                                   (bytes.size() < 3 || at(2) == 0xBF);
        const bool maybeUtf16Mark = (at(0) == 0xFF || at(0) == 0xFE) && bytes.size() < 2;
        if ((maybeUtf8Mark && bytes.size() < 3) || maybeUtf16Mark) {
            if (!atEnd) {
                decoder.held = std::string(bytes);
                return;
            }
            // The input ended inside what might have been a mark, so its bytes go on unchanged as
            // text.
            decoder.encoding = TextEncoding::Utf8;
        } else if (maybeUtf8Mark) {
            decoder.encoding = TextEncoding::Utf8;
            bytes.remove_prefix(3);
        } else if (at(0) == 0xFF && at(1) == 0xFE) {
            decoder.encoding = TextEncoding::Utf16Le;
            bytes.remove_prefix(2);
        } else if (at(0) == 0xFE && at(1) == 0xFF) {
            decoder.encoding = TextEncoding::Utf16Be;
            bytes.remove_prefix(2);
        } else {
            decoder.encoding = TextEncoding::Utf8;
        }
    }
    if (decoder.encoding == TextEncoding::Utf8) {
        // Copied without a check for well-formed UTF-8.
        text.append(bytes);
        return;
    }
    decodeUtf16(decoder, bytes, text);
    // A unit cut in two by the end of a piece: its first byte is put in front of the next piece.
    if (bytes.size() % 2 != 0) decoder.held = std::string(bytes.substr(bytes.size() - 1));
    // A leftover byte and a waiting high half together yield one replacement character, and
    // clearing both keeps them from being reported again.
    if (atEnd && (!decoder.held.empty() || decoder.pendingHigh != 0)) {
        decoder.held.clear();
        decoder.pendingHigh = 0;
        appendUtf8(Replacement, text);
    }
}

// Expects a fresh FrameInput, as position, counters and decoder are not reset. After a folder is
// refused the handle is still held in the input, and closeFrameInput lets it go.
bool openFrameInput(const std::string& path, FrameInput& input, std::string& refusal) {
    const bool standard = path == "-";
    input.source = standard ? std::string("der Eingabe") : quoted(path);
    input.file = standard ? console::standardInput() : console::openForReading(path);
    input.ownFile = !standard;
    if (input.file == console::NoFile) {
        input.ownFile = false;
        refusal = unreadable(input, console::lastError());
        return false;
    }
    switch (console::kindOf(input.file)) {
    case console::FileKind::Regular: input.streaming = false; break;
    case console::FileKind::Folder:
        refusal = "Die Datei " + input.source + " l\u00e4sst sich nicht lesen: sie ist ein Ordner.";
        return false;
    case console::FileKind::Device:  // /dev/null ends at once, /dev/zero hits the line limit
    case console::FileKind::Stream: input.streaming = true; break;
    }
    return true;
}

// Each turn of the loop either takes a line already decoded or reads one more chunk. Lines that
// hold no frame are counted and skipped, so the caller sees only frames, the end, a refusal or an
// interrupt.
NextFrame nextFrame(FrameInput& input, TimedFrame& frame, std::string& refusal) {
    char chunk[4096];
    for (;;) {
        // Lines are taken from where the last one ended; the text is moved up only before more is
        // read, so a chunk's lines cost one move, not one each.
        const std::size_t end = input.text.find('\n', input.at);
        // The last line may lack its line end; it is taken only once the input has ended, since
        // before that more of it could still arrive.
        if (end != std::string::npos || (input.ended && input.at < input.text.size())) {
            const std::size_t stop = end == std::string::npos ? input.text.size() : end;
            const std::size_t length = stop - input.at;
            ++input.lineNumber;
            // A CRLF line end is no part of the line's length.
            const bool crlf = length > 0 && input.text[stop - 1] == '\r';
            if (length - (crlf ? 1 : 0) > FrameInputLimits::MaxLineBytes) {
                refusal = tooLong(input, input.lineNumber);
                return NextFrame::Refused;
            }
            // Blank lines count too: the limit is on lines, not on frames. A stream may run on
            // without end.
            if (!input.streaming && input.lineNumber > FrameInputLimits::MaxFileLines) {
                refusal = tooBig(input);
                return NextFrame::Refused;
            }
            // Points into input.text, so the refusal below has to be built before that text is
            // erased or appended to.
            const std::string_view line(input.text.data() + input.at, length);
            // Moved on before the line is parsed, so the next turn or the next call starts behind
            // it whatever the outcome.
            input.at = end == std::string::npos ? input.text.size() : end + 1;
            switch (readFrameLine(line, frame, input.patternLength)) {
            case FrameLine::Frame: return NextFrame::Frame;
            case FrameLine::Nothing: continue;
            case FrameLine::Bad: refusal = badLine(input, line); return NextFrame::Refused;
            }
        }
        input.text.erase(0, input.at);
        input.at = 0;
        // A line whose CR has come and whose LF is still to come may be one byte longer.
        const bool crPending = !input.text.empty() && input.text.back() == '\r';
        // What is left here is one unfinished line. Refusing it now keeps an input without line
        // ends from growing in memory; 4096 bytes and a CR still pass, 4097 other bytes do not.
        if (input.text.size() - (crPending ? 1 : 0) > FrameInputLimits::MaxLineBytes) {
            refusal = tooLong(input, input.lineNumber + 1);
            return NextFrame::Refused;
        }
        // Any remaining text was taken as the last line above, so nothing is left; further calls
        // end here again without reading.
        if (input.ended) return NextFrame::End;
        std::size_t got = 0;
        switch (console::readSome(input.file, chunk, sizeof chunk, got)) {
        // Text, position and line number stay as they are, so a later call can carry on with the
        // unfinished line.
        case console::ReadResult::Interrupted: return NextFrame::Interrupted;
        case console::ReadResult::Failed: refusal = unreadable(input, console::lastError()); return NextFrame::Refused;
        case console::ReadResult::End:
            input.ended = true;
            // Flushes the decoder before the next turn looks for a last line without a line end.
            decodeInput(input.decoder, {}, true, input.text);
            break;
        case console::ReadResult::Data:
            input.bytes += got;
            // Counts bytes as read, before decoding; exactly 64 MiB still passes.
            if (!input.streaming && input.bytes > FrameInputLimits::MaxFileBytes) {
                refusal = tooBig(input);
                return NextFrame::Refused;
            }
            decodeInput(input.decoder, std::string_view(chunk, got), false, input.text);
            break;
        }
    }
}

// May be called again, or after a failed opening: the handle is reset, and the standard input is
// let go without being closed.
void closeFrameInput(FrameInput& input) {
    if (input.ownFile && input.file != console::NoFile) console::closeFile(input.file);
    input.file = console::NoFile;
    input.ownFile = false;
}
