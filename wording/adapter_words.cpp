/*
 * Turns facts about an adapter's driver into ready German sentences, working only from the
 * arguments and keeping no state. The inputs offered as a way out are filtered through canRead,
 * and their names come from statusLineName, so they read as in the answer sentences. Deciding
 * whether a sentence applies is left to the caller.
 */
#include "wording/adapter_words.h"

#include "wording/answer_words.h"
#include "wording/messages.h"

namespace {

// The order here is the order in which inputs are offered. listed() holds one name per entry in a
// fixed array of four, so a fifth entry needs a larger array.
constexpr serial::StatusLine Inputs[] = {serial::StatusLine::Cts, serial::StatusLine::Dsr, serial::StatusLine::Dcd,
                                         serial::StatusLine::Ri};

std::string lower(std::string text) {
    for (char& c : text) c = c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
    return text;
}

// "DSR, DCD oder RI", and the same as --answer takes them.
std::string listed(const DriverFacts& facts, bool asOption) {
    std::string names[4];
    int count = 0;
    for (serial::StatusLine input : Inputs)
        if (canRead(facts, input)) names[count++] = asOption ? lower(statusLineName(input)) : statusLineName(input);
    std::string text;
    for (int i = 0; i < count; ++i) text += (i == 0 ? "" : i + 1 == count ? " oder " : ", ") + names[i];
    return text;
}

}  // namespace

// Doesn't test `line` itself: call it only once canRead has turned that input down. CTS on a CDC
// device gets its own reason, because there the driver does report a level, just never a real one.
std::string unreadableInputSentence(const std::string& device, std::string_view driver, const DriverFacts& facts,
                                    serial::StatusLine line) {
    const std::string name = statusLineName(line);
    std::string text = "Die Antwort der Platine kann an " + quoted(device) + " nicht auf " + name + " gelesen werden: ";
    if (facts.family == "CDC" && line == serial::StatusLine::Cts)
        text += "der Adapter ist ein CDC-Ger\u00e4t (Treiber " + std::string(driver) +
                "), USB CDC \u00fcbertr\u00e4gt CTS nicht, und der Treiber meldet es immer als an. ";
    else
        text += "der Treiber " + std::string(driver) + " meldet " + name + " nicht. ";
    text += "QH\u2032 des letzten Registers an " + listed(facts, false) + " legen und mit --answer " +
            listed(facts, true) + " angeben.";
    return text;
}

std::string simulatedBreakSentence(const std::string& device, std::string_view driver, unsigned long long latchUs) {
    // Rounds to whole milliseconds, then cuts to hundredths of a second. The digits are taken
    // singly so that a zero after the comma survives: 1 050 000 us gives 1050 ms and "1,05", 1 234
    // 567 us gives 1235 ms and "1,23".
    const unsigned long long ms = (latchUs + 500) / 1000;
    const std::string seconds = std::to_string(ms / 1000) + "," + std::to_string(ms % 1000 / 100) +
                                std::to_string(ms % 100 / 10);
    return "Der Adapter an " + quoted(device) + " (Treiber " + std::string(driver) +
           ") kann keinen Break auf TXD halten; der Treiber bildet ihn nach und sendet daf\u00fcr ein Nullbyte mit "
           "seiner kleinsten Baudrate: jedes Latch dauert so etwa " + seconds +
           " s. Die Muster kommen trotzdem an. F\u00fcr schnellere L\u00e4ufe einen Adapter mit echtem Break verwenden "
           "(FTDI, CP210x, CH340 mit Break, PL2303-Original).";
}
