#include "wording/messages.h"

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

std::string quoted(std::string_view text) { return "'" + std::string(text) + "'"; }

// The system's words in brackets, without the full stop some systems end them with.
std::string inBrackets(const serial::Failure& cause) {
    std::string text = cause.systemText;
    while (!text.empty() && (text.back() == '.' || text.back() == ' ')) text.pop_back();
    if (text.empty() && cause.systemError != 0) text = "Fehler " + std::to_string(cause.systemError);
    return text.empty() ? std::string() : " (" + text + ")";
}

// A device of a POSIX system is a path; access to serial ports there comes with a group.
bool isPosixDevice(std::string_view device) { return !device.empty() && device.front() == '/'; }

std::string reason(const LinkFailure& failure) {
    const std::string device = quoted(failure.device);
    const std::string system = inBrackets(failure.cause);
    switch (failure.cause.kind) {
    case serial::FailureKind::NotFound: return "Das Ger\u00e4t " + device + " gibt es nicht" + system + ".";
    case serial::FailureKind::NoPermission:
        if (isPosixDevice(failure.device))
            return "Keine Berechtigung f\u00fcr " + device + system +
                   ". Das Benutzerkonto muss zur Gruppe 'dialout' geh\u00f6ren; danach ab- und wieder anmelden.";
        return "Keine Berechtigung f\u00fcr " + device + system + ".";
    case serial::FailureKind::InUse:
        // Named where the system shows who; the system's words would only repeat "in use" then.
        if (failure.cause.holderPid > 0) {
            const std::string process = "Prozess " + std::to_string(failure.cause.holderPid);
            const std::string& name = failure.cause.holderName;
            return device + " wird schon von " + (name.empty() ? process : name + " (" + process + ")") + " benutzt.";
        }
        if (!failure.cause.holderUser.empty())
            return device + " wird schon von einem Programm des Benutzers " + quoted(failure.cause.holderUser) +
                   " benutzt.";
        return device + " wird schon von einem anderen Programm benutzt" + system + ".";
    case serial::FailureKind::NotSerial: return device + " ist keine serielle Schnittstelle" + system + ".";
    case serial::FailureKind::Reserved:
        return device + " ist eine Konsole oder das eigene Terminal; Klemmbit l\u00e4sst es in Ruhe.";
    case serial::FailureKind::SettingsRefused:
        return device + " nimmt 300 Baud, 8 Datenbits, keine Parit\u00e4t und 1 Stoppbit nicht an" + system + ".";
    case serial::FailureKind::Gone: return "Das Ger\u00e4t " + device + " ist nicht mehr da" + system + ".";
    case serial::FailureKind::None:
    case serial::FailureKind::Unsupported:
    case serial::FailureKind::Other: break;
    }
    return "Versucht wurde " + device + system + ".";
}

std::string withCutAndShortening(std::string detail, const LinkFailure& failure, bool shortened) {
    if (failure.nameCut)
        detail += " Der Name ist l\u00e4nger als " + std::to_string(LinkSettings::PortNameLimit) +
                  " Zeichen; versucht wurden nur die ersten " + std::to_string(LinkSettings::PortNameLimit) + ".";
    if (shortened) detail += " Der Name ist hier in der Mitte gek\u00fcrzt.";
    return detail;
}

}  // namespace

std::string nameForMessage(std::string_view name, bool& shortened) {
    const std::size_t characters = characterCount(name);
    shortened = characters > MessageText::NameLimit;
    if (!shortened) return std::string(name);
    const std::size_t headEnd = offsetOfCharacter(name, MessageText::NameEnds);
    const std::size_t tailStart = offsetOfCharacter(name, characters - MessageText::NameEnds);
    return std::string(name.substr(0, headEnd)) + "\u2026" + std::string(name.substr(tailStart));
}

Message connectFailureMessage(std::string_view typedName, const LinkFailure& failure, std::string_view existingPorts) {
    bool shortened = false;
    const std::string name = nameForMessage(typedName, shortened);
    std::string detail = reason(failure);
    if (failure.cause.kind == serial::FailureKind::NotFound && !existingPorts.empty())
        detail += " " + std::string(existingPorts);
    return {"Konnte nicht mit '" + name + "' verbinden...", withCutAndShortening(detail, failure, shortened)};
}

Message lostPortMessage(std::string_view name, const LinkFailure& failure) {
    bool shortened = false;
    const std::string shown = nameForMessage(name, shortened);
    return {"Die Verbindung zu '" + shown + "' ist verloren gegangen.",
            withCutAndShortening(reason(failure), LinkFailure{failure.cause, failure.device, false}, shortened)};
}
