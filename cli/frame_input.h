#pragma once
// play's input, one frame at a time. A regular file is read whole and checked before the port is
// opened (FrameInputLimits bound it); a pipe, a FIFO or a terminal is played line by line as its
// lines arrive, so a generator or a hand at the keyboard drives the board live.
//
//   openFrameInput   a file by name, or "-" for the standard input; a refusal names why not
//   nextFrame        the next frame, the end, a refusal (a read error, a line that does not
//                    parse, a limit), or an interrupt that came while a stream was waited on
//   closeFrameInput  let the file go
//   decodeInput      bytes as read into UTF-8 text: a UTF-8 byte-order mark is dropped, UTF-16
//                    with its byte-order mark (what Windows PowerShell's '>' writes) is turned
//                    into UTF-8; bytes may come in pieces of any size
//
// The refusals are German sentences without the program's name.

#include "cli/plan.h"
#include "platform/console/console.h"

#include <cstddef>
#include <string>
#include <string_view>

namespace FrameInputLimits {
// A line is a pattern, a wait and a comment; what is longer is no list of frames.
inline constexpr std::size_t MaxLineBytes = 4096;
// A whole file is held in memory before it plays: a million frames fit with room to spare.
inline constexpr unsigned long long MaxFileBytes = 64ULL * 1024 * 1024;
inline constexpr std::size_t MaxFileLines = 2'000'000;
}  // namespace FrameInputLimits

enum class TextEncoding { Unknown, Utf8, Utf16Le, Utf16Be };

struct InputDecoder {
    TextEncoding encoding = TextEncoding::Unknown;
    std::string held;  // bytes not decoded yet: a byte-order mark's start, half a UTF-16 unit
    unsigned pendingHigh = 0;  // the first half of a UTF-16 surrogate pair
};

struct FrameInput {
    console::FileId file = console::NoFile;
    bool ownFile = false;     // opened here, closed here (not the standard input)
    bool streaming = false;   // played as it arrives
    std::string source;       // "'liste.txt'" or "der Eingabe", for sentences
    InputDecoder decoder;
    std::string text;         // decoded, not yet split into lines from `at` on
    std::size_t at = 0;
    std::size_t lineNumber = 0;
    unsigned long long bytes = 0;
    bool ended = false;
    std::size_t patternLength = 8;  // characters a pattern has: 8 per register; 0: any whole registers
};

enum class NextFrame { Frame, End, Refused, Interrupted };

bool openFrameInput(const std::string& path, FrameInput& input, std::string& refusal);
NextFrame nextFrame(FrameInput& input, TimedFrame& frame, std::string& refusal);
void closeFrameInput(FrameInput& input);
void decodeInput(InputDecoder& decoder, std::string_view bytes, bool atEnd, std::string& text);
