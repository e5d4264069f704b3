/*
 * Puts the results of the chain check and of later pattern comparisons into German sentences for
 * the operator. A check that succeeded goes to checkFoundSentence and a failed one to
 * checkFaultSentence, which picks its text by verdict; the remaining sentences cover a late
 * answer, a wrong chain length, a wrong echo and an input that can't be read. They share the small
 * helpers for joining, numbers and times, and hold no state. Text outside ASCII is written as
 * universal character names, so the source stays plain ASCII.
 */
#include "wording/answer_words.h"

#include "wording/messages.h"

#include <initializer_list>
#include <string_view>

namespace {

// The pieces of a sentence, appended in one place: long chains of operator+ on temporaries
// trip mingw-w64 GCC 12's link-time optimiser (an internal error in its modref pass).
std::string join(std::initializer_list<std::string_view> pieces) {
    // The pieces are views, often into temporaries such as number(...). Those live until the end
    // of the full expression that calls join, so the list has to be written inside the call; kept
    // in a variable first, it would dangle.
    std::string text;
    for (std::string_view piece : pieces) text += piece;
    return text;
}

// Takes a long, which has 32 bits on Windows. Pattern numbers are unsigned long long and go
// through std::to_string directly instead.
std::string number(long value) { return std::to_string(value); }

std::string_view levelWord(bool on) { return on ? "an" : "aus"; }

// Which register and stage a count from the chain's end names: the first from the end is the
// last register's last stage. A stage that came up at its stuck level hides the ones before it.
std::string stageFromEnd(int fromEnd) {
    // Adding 7 rounds the division up to whole registers of 8 stages: 1 to 8 give register 1 from
    // the back, 9 to 16 give register 2. For stage 12 that is 19 / 8 = 2. Counting starts at 1, so
    // a caller with no count (0) must not come here.
    return join({"die ", number(fromEnd), ". Stufe vom Ende der Kette (im ", number((fromEnd + 7) / 8),
                 ". Register von hinten) oder eine davor"});
}

}  // namespace

// Tenths below 10 ms, whole milliseconds above, rounded; a German decimal comma.
std::string millisecondsText(unsigned long microseconds) {
    // The limit is 9 950 and not 10 000 because from there on the tenths would round up to 10,0
    // anyway: 9 949 us gives "9,9 ms", 9 950 us gives "10 ms", 12 500 us gives "13 ms".
    if (microseconds >= 9'950) return number(static_cast<long>((microseconds + 500) / 1000)) + " ms";
    const unsigned long tenths = (microseconds + 50) / 100;
    std::string text = number(static_cast<long>(tenths / 10));
    // A zero tenth is dropped together with its comma: 3 040 us makes 30 tenths and reads "3 ms",
    // 3 050 us makes 31 and reads "3,1 ms". Below 50 us the result is "0 ms".
    if (tenths % 10 != 0) text += join({",", number(static_cast<long>(tenths % 10))});
    return text + " ms";
}

// The switch has no default, so a compiler that warns about unhandled enumerators can point out a
// new status line; until it is added, its name reads "?". The names are upper case, and the option
// spelling is derived from them elsewhere by lowering.
std::string statusLineName(serial::StatusLine line) {
    switch (line) {
    case serial::StatusLine::Cts: return "CTS";
    case serial::StatusLine::Dsr: return "DSR";
    case serial::StatusLine::Dcd: return "DCD";
    case serial::StatusLine::Ri: return "RI";
    }
    return "?";
}

// Meant for a check whose verdict is Found; the verdict isn't looked at here. The first sentence
// is always there, and the others are added only where there is something to tell, each starting
// with its own space. Three registers read as 24 outputs.
std::string checkFoundSentence(const ChainCheck& check, serial::StatusLine line) {
    const int registers = check.registers;
    std::string text = join({"Die Platine antwortet auf ", statusLineName(line), ": ", number(registers),
                             " Register in der Kette, ", number(8 * registers), " Ausg\u00e4nge."});
    if (check.decoding.inverted)
        text += " Die Antwort kommt invertiert zur\u00fcck (so passt die Platine die Pegel an); das ist in Ordnung.";
    // Some disturbed bits don't stop a check from being reported as found; they only add this
    // hint. The total named is twice AnswerLimits::WindowBits, so it has to change along with the
    // number of bits the check compares.
    if (check.decoding.mismatches > 0)
        text += join({" ", number(check.decoding.mismatches), " von ", number(2 * AnswerLimits::WindowBits),
                      " verglichenen Bits kamen gest\u00f6rt an; die Leitung pr\u00fcfen, wenn das wieder vorkommt."});
    // A settle time of zero means no waiting after the clock, so the lag isn't mentioned either,
    // whatever lagUs holds.
    if (check.settleUs > 0)
        text += join({" Der Adapter meldet den Eingang bis zu ", millisecondsText(check.lagUs),
                      " nach dem Takt; gelesen wird deshalb jeweils ", millisecondsText(check.settleUs), " danach."});
    return text;
}

// Returns an empty string for Found, Interrupted and Lost, which have no fault in the board to
// describe here; a caller has to deal with those verdicts itself before showing the result. The
// other verdicts each give a complete text that names the input and says what to check.
std::string checkFaultSentence(const ChainCheck& check, serial::StatusLine line) {
    const std::string name = statusLineName(line);
    const AnswerDecoding& d = check.decoding;
    switch (d.verdict) {
    case AnswerVerdict::Found: break;
    case AnswerVerdict::NoAnswer:
        return join({"Keine Antwort auf ", name,
                     ": die Leitung bleibt die ganze Pr\u00fcfung \u00fcber aus. Pr\u00fcfen, ob die Platine Strom hat, das "
                     "Kabel steckt, der Takt (RTS) die Register erreicht und QH\u2032 des letzten Registers an ",
                     name, " liegt (sonst --answer dsr, dcd oder ri angeben)."});
    case AnswerVerdict::StuckOn:
        return join({"Die Antwort auf ", name,
                     " steht die ganze Pr\u00fcfung \u00fcber an und bewegt sich nicht: etwas h\u00e4lt die Leitung fest "
                     "(ein h\u00e4ngender Ausgang QH\u2032, eine Verbindung zur Versorgung), oder der Takt (RTS) erreicht "
                     "die Register nicht und ihr Inhalt vom Einschalten bleibt stehen. Die Taktleitung RTS zu den "
                     "Registern, die Leitung von QH\u2032 zum Stecker und das letzte Register pr\u00fcfen."});
    case AnswerVerdict::StuckStage:
        // Zero stands for "no count known", not for a position. The sentence then leaves out both
        // clock and stage and explains that the adapter's lag prevents counting.
        if (d.stillFrom == 0)
            return join({"Die Antwort auf ", name,
                         " bewegte sich zuerst (der alte Inhalt der Register kam heraus) und steht nun still auf ",
                         levelWord(d.level),
                         ": eine Stufe der Kette h\u00e4ngt, oder die Daten (DTR) erreichen das erste Register nicht. "
                         "Welche Stufe, l\u00e4sst sich an diesem Adapter nicht z\u00e4hlen, weil er den Eingang "
                         "verz\u00f6gert melden kann. Die Register der Reihe nach und die Datenleitung pr\u00fcfen."});
        // The same number serves as clock and as stage, because each clock moves the old contents
        // one stage towards the end: what still moved came from the stages behind the stuck one.
        // With stillFrom 12 the text names clock 12, the 12th stage from the end and the second
        // register from the back.
        return join({"Die Antwort auf ", name,
                     " bewegte sich zuerst (der alte Inhalt der Register kam heraus) und steht seit dem ",
                     number(d.stillFrom), ". Takt still auf ", levelWord(d.level), ": eine Stufe der Kette h\u00e4ngt, ",
                     stageFromEnd(d.stillFrom),
                     ", oder die Daten (DTR) erreichen das erste Register nicht. Die Register und die Datenleitung "
                     "pr\u00fcfen."});
    case AnswerVerdict::NotWhole:
        // With no delay at all the sequence can't have passed through a register, so this points
        // at the wiring. Any other delay here is a count of clocks that doesn't fit whole
        // registers, such as 15 where two registers would give 16.
        if (d.delay == 0)
            return join({"Die Pr\u00fcffolge kommt auf ", name,
                         " ohne Verz\u00f6gerung zur\u00fcck: die Leitung h\u00e4ngt an den Daten (DTR), nicht an QH\u2032 "
                         "des letzten Registers. Die Verdrahtung pr\u00fcfen."});
        return join({"Die Pr\u00fcffolge kommt auf ", name, " nach ", number(d.delay),
                     " Takten zur\u00fcck: das sind keine ganzen Register (je 8 Takte). Ein Register mit fehlenden oder "
                     "zus\u00e4tzlichen Stufen, oder ein Takt, der verloren geht oder doppelt kommt: die Taktleitung "
                     "(RTS) zu jedem Register pr\u00fcfen."});
    case AnswerVerdict::TooMany:
        return join({"Die Pr\u00fcffolge kommt auf ", name, " erst nach ", number(d.delay),
                     " Takten zur\u00fcck: mehr als ", number(AnswerLimits::MaxRegisters),
                     " Register kann Klemmbit nicht ansteuern. Die Kette auf h\u00f6chstens ",
                     number(AnswerLimits::MaxRegisters), " Register k\u00fcrzen oder die Platine zur\u00fcckweisen."});
    case AnswerVerdict::NoMatch:
        return join({"Auf ", name,
                     " kommt nicht zur\u00fcck, was hineingeschoben wurde, auch nicht verz\u00f6gert: Daten (DTR) oder "
                     "Takt (RTS) kommen nicht sauber an den Registern an. Die Leitungen DTR und RTS zur Platine "
                     "pr\u00fcfen."});
    case AnswerVerdict::ClockLost:
        return join({"Die Pr\u00fcffolge kommt auf ", name,
                     " zur\u00fcck, aber mit der Zeit immer sp\u00e4ter: Takte erreichen die Register nicht. Die "
                     "Taktleitung (RTS) zu jedem Register pr\u00fcfen."});
    // The time named is the limit AnswerLimits::LagBoundUs, not a measured lag, hence "mehr als".
    case AnswerVerdict::TooSlow:
        return join({"Der Adapter meldet den Eingang ", name, " mehr als ",
                     millisecondsText(AnswerLimits::LagBoundUs),
                     " nach dem Takt: er antwortet zu langsam f\u00fcr die Pr\u00fcfung. Den Latenz-Timer des Adapters "
                     "(latency timer, in den Einstellungen seines Treibers) auf wenige Millisekunden stellen oder einen "
                     "anderen Adapter verwenden."});
    case AnswerVerdict::Interrupted:
    case AnswerVerdict::Lost: break;
    }
    // Stands after the switch rather than in a default, so it also catches a verdict added later
    // without a case.
    return "";
}

// For a pattern that came back different while the lag had outgrown the wait before reading.
// Unlike echoWrongSentence it draws no conclusion about the outputs, since the bits may simply
// have been read too early. The first time is the lag as it is now, the second the wait that was
// used.
std::string lagGrewSentence(unsigned long long frame, unsigned lagUs, unsigned settleUs) {
    return join({"Muster ", std::to_string(frame), " kam anders zur\u00fcck, aber der Adapter meldet den Eingang jetzt ",
                 millisecondsText(lagUs), " nach dem Takt, gelesen wurde nach ", millisecondsText(settleUs),
                 ": die Antwort kam zu sp\u00e4t, \u00fcber die Ausg\u00e4nge sagt das nichts. Den Adapter ohne andere Last "
                 "am selben USB-Anschluss verwenden und erneut pr\u00fcfen."});
}

std::string chainOtherSentence(int found, int given) {
    return join({"Die Pr\u00fcfung findet ", number(found), " Register in der Kette, angegeben sind ", number(given),
                 " (--chain). Die Platine hat nicht die erwartete L\u00e4nge: sie zur\u00fcckweisen oder ihre Register "
                 "und Verbindungen pr\u00fcfen."});
}

// `sent` and `back` are inserted as they come, so the caller must format both the same way for the
// operator to compare them.
std::string echoWrongSentence(unsigned long long frame, const std::string& sent, const std::string& back) {
    return join({"Muster ", std::to_string(frame), " kam anders zur\u00fcck, als es gesendet wurde: gesendet ", sent,
                 ", zur\u00fcck ", back,
                 ". Die Ausg\u00e4nge zeigen wohl nicht, was gesendet wurde; die Verbindungen DTR und RTS und die "
                 "Register pr\u00fcfen."});
}

// The system's words are appended directly to "lesen", with no space added here, and the full stop
// follows them.
std::string answerRefusedSentence(const LinkFailure& failure, serial::StatusLine line) {
    const std::string name = statusLineName(line);
    return join({"Der Adapter an ", quoted(failure.device), " kann den Eingang ", name, " nicht lesen",
                 systemWordsInBrackets(failure.cause.systemText),
                 ". Mit --answer einen anderen Eingang angeben und die Antwort dort anschlie\u00dfen, oder einen Adapter "
                 "mit allen Eing\u00e4ngen (CTS, DSR, DCD, RI) verwenden."});
}
