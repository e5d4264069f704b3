#include "wording/messages.h"

#include <vector>

namespace {

bool isContinuationByte(char c) { return (static_cast<unsigned char>(c) & 0xC0) == 0x80; }

// Characters, not bytes: a continuation byte belongs to the character before it.
std::size_t characterCount(std::string_view text) {
    std::size_t count = 0;
    for (char c : text)
        if (!isContinuationByte(c)) ++count;
    return count;
}

// The byte offset at which character `index` starts; the end when there are fewer.
std::size_t offsetOfCharacter(std::string_view text, std::size_t index) {
    std::size_t seen = 0;
    for (std::size_t offset = 0; offset < text.size(); ++offset) {
        if (isContinuationByte(text[offset])) continue;
        if (seen == index) return offset;
        ++seen;
    }
    return text.size();
}

// Well-formed UTF-8: what a window can show. The system's words come in the locale's encoding.
bool wellFormed(std::string_view text) {
    for (std::size_t i = 0; i < text.size();) {
        const auto lead = static_cast<unsigned char>(text[i]);
        const std::size_t length = lead < 0x80 ? 1 : (lead >> 5) == 0x6 ? 2 : (lead >> 4) == 0xE ? 3 : (lead >> 3) == 0x1E ? 4 : 0;
        if (length == 0 || i + length > text.size()) return false;
        for (std::size_t k = 1; k < length; ++k)
            if (!isContinuationByte(text[i + k])) return false;
        i += length;
    }
    return true;
}

// The system's words in brackets, without the full stop some systems end them with.
std::string inBrackets(const serial::Failure& cause) {
    const std::string text = systemWordsInBrackets(wellFormed(cause.systemText) ? cause.systemText : std::string());
    if (text.empty() && cause.systemError != 0) return " (Fehler " + std::to_string(cause.systemError) + ")";
    return text;
}

// A device of a POSIX system is a path; access to serial ports there comes with a group.
bool isPosixDevice(std::string_view device) { return !device.empty() && device.front() == '/'; }

// The lines an adapter refused, in the board's terms: DTR carries the data, RTS the clock, and a
// break held on TXD strobes the latch. Chips that are known to switch all three are named.
std::string refusalReason(unsigned refused, const std::string& device, const std::string& system) {
    const bool data = (refused & lineBit(ControlLine::Data)) != 0;
    const bool clock = (refused & lineBit(ControlLine::Clock)) != 0;
    const bool latch = (refused & lineBit(ControlLine::Latch)) != 0;
    std::string cannot;
    if (data && clock) cannot = "die Leitungen DTR (Daten) und RTS (Takt) nicht schalten";
    else if (data) cannot = "die Leitung DTR (Daten) nicht schalten";
    else if (clock) cannot = "die Leitung RTS (Takt) nicht schalten";
    if (latch) cannot += std::string(cannot.empty() ? "" : " und ") + "keinen Break auf TXD halten";
    std::string text = "Der Adapter an " + device + " kann " + cannot + system;
    if (latch) text += "; ohne ihn \u00fcbernimmt die Platine die Bits nicht auf ihre Ausg\u00e4nge (Latch)";
    text += ". ";
    if (!latch)
        return text + "Einen Adapter mit den Leitungen DTR und RTS verwenden, etwa mit FTDI FT232R oder CP2102.";
    // Refused by the adapter itself: a CDC device that declares no break (EOPNOTSUPP), a PL2303
    // clone that stalls the request (EPIPE), a driver without break control (ENOTTY).
    if (!data && !clock)
        return text + "Einen Adapter verwenden, der einen Break halten kann: FTDI, CP210x, CH340 mit Break oder "
                      "einen originalen PL2303; CDC-Ger\u00e4te ohne Break und viele PL2303-Nachbauten k\u00f6nnen es nicht.";
    return text + "Einen Adapter verwenden, der DTR und RTS schalten und einen Break halten kann: FTDI, CP210x, CH340 "
                  "mit Break oder einen originalen PL2303.";
}

// What happened, then what the operator can do about it. The system's words are added where
// they tell more than the German sentence; "No such file or directory" after "gibt es nicht"
// would only say it twice.
std::string reason(const LinkFailure& failure, Teller teller) {
    const std::string device = quoted(failure.device);
    const std::string system = inBrackets(failure.cause);
    const bool console = teller == Teller::Console;
    const std::string endTheOther(console ? MessageText::EndTheOtherAndRerun : MessageText::EndTheOther);
    const std::string pickThePort(console ? MessageText::NameThePort : MessageText::PickThePort);
    if (failure.refusedLines != 0 && failure.cause.kind != serial::FailureKind::Gone)
        return refusalReason(failure.refusedLines, device, system);
    switch (failure.cause.kind) {
    case serial::FailureKind::NotFound: return "Das Ger\u00e4t " + device + " gibt es nicht.";
    case serial::FailureKind::NoPermission:
        if (isPosixDevice(failure.device))
            return "Keine Berechtigung f\u00fcr " + device +
                   ". Das Benutzerkonto muss zur Gruppe 'dialout' geh\u00f6ren; danach ab- und wieder anmelden.";
        return "Keine Berechtigung f\u00fcr " + device + "." +
               (console ? " " + std::string(MessageText::AskTheAdministrator) : std::string());
    case serial::FailureKind::InUse:
        // Named where the system shows who; the system's words would only repeat "in use" then.
        if (failure.cause.holderPid > 0) {
            const std::string process = "Prozess " + std::to_string(failure.cause.holderPid);
            const std::string& name = failure.cause.holderName;
            return device + " wird schon von " + (name.empty() ? process : name + " (" + process + ")") +
                   " benutzt. " + endTheOther;
        }
        if (!failure.cause.holderUser.empty())
            return device + " wird schon von einem Programm des Benutzers " + quoted(failure.cause.holderUser) +
                   " benutzt. " + endTheOther;
        return device + " wird schon von einem anderen Programm benutzt. " + endTheOther;
    case serial::FailureKind::NotSerial:
        return device + " ist keine serielle Schnittstelle. " + pickThePort;
    case serial::FailureKind::Reserved:
        return device + " ist eine Konsole oder das Terminal, in dem Klemmbit l\u00e4uft, und wird nicht ge\u00f6ffnet. " +
               pickThePort;
    case serial::FailureKind::SettingsRefused:
        return device + " nimmt 300 Baud, 8 Datenbits, keine Parit\u00e4t und 1 Stoppbit nicht an" + system +
               ". Eine andere Schnittstelle oder einen anderen Adapter versuchen.";
    case serial::FailureKind::Gone:
        return "Das Ger\u00e4t " + device + " ist nicht mehr da" + system + ". " +
               std::string(teller == Teller::Window ? MessageText::PlugBackIn : MessageText::PlugBackInAndRerun);
    case serial::FailureKind::None:
    case serial::FailureKind::Unsupported:
    case serial::FailureKind::Other: break;
    }
    return "Versucht wurde " + device + system + "." +
           (console ? " " + std::string(MessageText::PlugAgainAndRerun) : std::string());
}

// The parts of a reason one after the other, each ending with a full stop however they were
// put together: a part may come without one (the list of ports ends with a name).
std::string sentences(const std::vector<std::string>& parts) {
    std::string text;
    for (std::string part : parts) {
        while (!part.empty() && part.back() == ' ') part.pop_back();
        if (part.empty()) continue;
        if (part.back() != '.' && part.back() != '!' && part.back() != '?') part += '.';
        if (!text.empty()) text += ' ';
        text += part;
    }
    return text;
}

// A path under /dev/serial/by-id/ (or by-path/) is long; its last part alone opens the same
// adapter and fits.
std::string stableNameHint(std::string_view typed) {
    const std::string_view name = trimPortName(typed);
    const bool stable = name.starts_with("/dev/serial/by-id/") || name.starts_with("/dev/serial/by-path/");
    const std::string_view last = name.substr(name.rfind('/') + 1);
    if (!stable || last.empty()) return {};
    bool shortened = false;
    return "Stattdessen nur den Teil nach dem letzten '/' eingeben: " + quoted(nameForMessage(last, shortened));
}

std::string cutRemark(const LinkFailure& failure) {
    if (!failure.nameCut) return {};
    const std::string limit = std::to_string(LinkSettings::PortNameLimit);
    return "Der Name ist l\u00e4nger als " + limit + " Zeichen; versucht wurden nur die ersten " + limit;
}

std::string shortenedRemark(bool shortened) { return shortened ? "Der Name ist hier in der Mitte gek\u00fcrzt" : ""; }

}  // namespace

// Built by appending: GCC 12 warns (-Wrestrict, wrongly) about "'" + std::string(...) at -O3.
std::string quoted(std::string_view text) {
    std::string result;
    result.reserve(text.size() + 2);
    result += '\'';
    result += text;
    result += '\'';
    return result;
}

std::string nameForMessage(std::string_view name, bool& shortened) {
    const std::size_t characters = characterCount(name);
    shortened = characters > MessageText::NameLimit;
    if (!shortened) return std::string(name);
    const std::size_t headEnd = offsetOfCharacter(name, MessageText::NameEnds);
    const std::size_t tailStart = offsetOfCharacter(name, characters - MessageText::NameEnds);
    return std::string(name.substr(0, headEnd)) + "\u2026" + std::string(name.substr(tailStart));
}

Message connectFailureMessage(std::string_view typedName, const LinkFailure& failure, std::string_view existingPorts,
                              Teller teller) {
    bool shortened = false;
    const std::string name = nameForMessage(typedName, shortened);
    const bool blank = trimPortName(typedName).empty();
    const bool notFound = blank || failure.cause.kind == serial::FailureKind::NotFound;
    const bool console = teller == Teller::Console;
    // The console's next step for a device that is not there comes after all that is said of it.
    return {console ? std::string(MessageText::ConsoleConnectLead) + quoted(name) + "."
                    : "Konnte nicht mit '" + name + "' verbinden...",
            sentences({blank ? std::string(console ? MessageText::NameThePort : MessageText::EnterAName)
                             : reason(failure, teller),
                       notFound ? std::string(existingPorts) : std::string(), cutRemark(failure),
                       failure.nameCut ? stableNameHint(typedName) : std::string(), shortenedRemark(shortened),
                       console && notFound && !blank ? std::string(MessageText::CheckTheCable) : std::string()})};
}

Message lostPortMessage(std::string_view name, const LinkFailure& failure, Teller teller) {
    bool shortened = false;
    const std::string shown = nameForMessage(name, shortened);
    // A refusal leaves the adapter where it is: the connection stands, the board missed a line.
    const bool refused = failure.refusedLines != 0 && failure.cause.kind != serial::FailureKind::Gone;
    return {refused ? "Die Schnittstelle '" + shown + "' hat eine Leitungs\u00e4nderung abgelehnt."
                    : "Die Verbindung zu '" + shown + "' ist verloren gegangen.",
            sentences({reason(failure, teller), shortenedRemark(shortened)})};
}

std::string systemWordsInBrackets(std::string_view text) {
    while (!text.empty() && (text.back() == '.' || text.back() == ' ' || text.back() == '\n' || text.back() == '\r'))
        text.remove_suffix(1);
    return text.empty() ? std::string() : " (" + std::string(text) + ")";
}

// C0 controls, DEL and the C1 controls (UTF-8 C2 80 to C2 9F), which terminals act on.
// The length of the well-formed UTF-8 sequence at `at` (no overlong forms, no surrogates,
// nothing past U+10FFFF), or 0.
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

std::string fieldShown(std::string_view text) {
    static constexpr char Hex[] = "0123456789abcdef";
    std::string shown;
    for (std::size_t i = 0; i < text.size();) {
        const auto c = static_cast<unsigned char>(text[i]);
        const std::size_t length = c < 0x80 ? 1 : utf8SequenceAt(text, i);
        if (length == 0) {
            shown += "\\x";
            shown += Hex[c >> 4];
            shown += Hex[c & 0xF];
            ++i;
            continue;
        }
        shown += controlsShown(text.substr(i, length));
        i += length;
    }
    return shown;
}

std::string controlsShown(std::string_view text) {
    static constexpr char Hex[] = "0123456789abcdef";
    std::string shown;
    shown.reserve(text.size());
    for (std::size_t i = 0; i < text.size(); ++i) {
        const auto c = static_cast<unsigned char>(text[i]);
        unsigned code = c;
        if (c == 0xC2 && i + 1 < text.size() && static_cast<unsigned char>(text[i + 1]) >= 0x80 &&
            static_cast<unsigned char>(text[i + 1]) <= 0x9F) {
            code = static_cast<unsigned char>(text[++i]);
        } else if (c >= 0x20 && c != 0x7F) {
            shown += text[i];
            continue;
        }
        switch (code) {
        case '\n': shown += "\\n"; break;
        case '\r': shown += "\\r"; break;
        case '\t': shown += "\\t"; break;
        default:
            if (code >= 0x80) shown += "\\u00";
            else shown += "\\x";
            shown += Hex[code >> 4];
            shown += Hex[code & 0xF];
        }
    }
    return shown;
}

std::string lockSkippedSentence(const serial::LockNote& note) {
    if (!note.skipped) return {};
    const std::string file = quoted(note.path);
    const std::string folder = quoted(note.path.substr(0, note.path.rfind('/')));
    const std::string system = inBrackets(serial::Failure{serial::FailureKind::Other, note.systemError, note.systemText});
    std::string why;
    std::string todo;
    switch (note.why) {
    case serial::LockSkip::NotALockFile:
        // "File exists" would tell nothing here.
        why = "Unter dem Namen der Lockdatei " + file + " liegt etwas, das keine Lockdatei ist.";
        todo = "Was dort liegt, als Administrator entfernen, wenn kein Programm es braucht.";
        break;
    case serial::LockSkip::StaleNotOurs:
        why = "Die Lockdatei " + file + " ist von einem beendeten Programm \u00fcbrig, geh\u00f6rt aber " +
              (note.ownerUser.empty() ? std::string("einem anderen Benutzer") : "dem Benutzer " + quoted(note.ownerUser)) +
              " und l\u00e4sst sich nicht ersetzen" + system + ".";
        todo = "Die alte Lockdatei als Administrator entfernen.";
        break;
    case serial::LockSkip::FolderNotWritable:
        why = "Die Lockdatei " + file + " l\u00e4sst sich nicht anlegen: dieses Benutzerkonto darf im Ordner " + folder +
              " nicht schreiben" + system + ".";
        todo = note.writerGroup.empty()
                   ? "Den Administrator bitten, dass dieses Benutzerkonto dort schreiben darf."
                   : "Das Benutzerkonto in die Gruppe " + quoted(note.writerGroup) +
                         " aufnehmen, die dort schreiben darf, und danach ab- und wieder anmelden, oder den "
                         "Administrator fragen.";
        break;
    case serial::LockSkip::None:
    case serial::LockSkip::Other:
        why = "Die Lockdatei " + file + " l\u00e4sst sich nicht anlegen" + system + ".";
        todo = "Den Administrator fragen.";
        break;
    }
    return why +
           " Die Schnittstelle ist trotzdem allein f\u00fcr Klemmbit ge\u00f6ffnet, doch Programme, die nur auf "
           "Lockdateien achten, halten sie f\u00fcr frei. " +
           todo;
}
