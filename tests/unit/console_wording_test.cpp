// Every failure the console program tells, over all its sentences at once: each says what to do
// next (a sentence that ends with the step, in the impersonal infinitive: "... prüfen."), and
// each keeps to one kind of quotation marks. A refusal of the command line is followed by the
// usage, its next step; what ends a run after that stands alone.
#include "cli/out_file.h"
#include "wording/answer_words.h"
#include "wording/messages.h"
#include "wording/port_lines.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

namespace {

// The steps the tool asks for; a new kind of step adds its verb.
const std::vector<std::string> StepVerbs = {
    "angeben",   "anmelden",   "aufnehmen", "berichtigen", "beenden",   "bitten",   "einstecken", "entfernen",
    "fragen",    "pr\u00fcfen", "schreiben", "speichern",   "starten",   "verwenden", "versuchen",  "schicken",
};

struct Said {
    std::string where;
    std::string text;
};

// The text in clauses: a full stop, a question or exclamation mark, a semicolon, colon or comma,
// followed by a space or the end. The last word of each without its brackets and marks: a step
// may go on with an example ("... verwenden, etwa mit FTDI FT232R").
std::vector<std::string> lastWords(const std::string& text) {
    std::vector<std::string> words;
    std::string sentence;
    for (std::size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        const bool mark = c == '.' || c == ';' || c == ':' || c == ',' || c == '!' || c == '?';
        const bool end = mark && (i + 1 == text.size() || text[i + 1] == ' ' || text[i + 1] == '\n');
        if (!end) {
            sentence += c;
            continue;
        }
        while (!sentence.empty() && (sentence.back() == ')' || sentence.back() == '\'' || sentence.back() == ' '))
            sentence.pop_back();
        words.push_back(sentence.substr(sentence.find_last_of(" (") == std::string::npos ? 0 : sentence.find_last_of(" (") + 1));
        sentence.clear();
    }
    return words;
}

bool hasNextStep(const std::string& text) {
    for (const std::string& word : lastWords(text))
        if (std::find(StepVerbs.begin(), StepVerbs.end(), word) != StepVerbs.end()) return true;
    return false;
}

int quotationKinds(const std::string& text) {
    const bool single = text.find('\'') != std::string::npos;
    const bool plain = text.find('"') != std::string::npos;
    const bool german = text.find("\u201e") != std::string::npos || text.find("\u201c") != std::string::npos;
    return int(single) + int(plain) + int(german);
}

LinkFailure failure(serial::FailureKind kind, std::string device, long pid = 0, std::string user = {}) {
    LinkFailure made{{kind, 5, "Eingabe-/Ausgabefehler"}, std::move(device)};
    made.cause.holderPid = pid;
    made.cause.holderName = pid != 0 ? "gtkterm" : "";
    made.cause.holderUser = std::move(user);
    return made;
}

std::string joined(const Message& message) { return message.text + "\n" + message.detail; }

// What the console program can say when a run ends other than done, and its notes.
std::vector<Said> everyFailure() {
    std::vector<Said> said;
    using Kind = serial::FailureKind;
    const std::vector<std::string> ports = {std::string(PortWording::NoneExisting),
                                            std::string(PortWording::ExistingLead) + "ttyUSB0 (FT232R USB UART), COM1",
                                            whereThePortsAre({}, {{"CH340", "1a86:7523"}}),
                                            whereThePortsAre({}, {{"CH340", "1a86:7523"}, {"FT232", "0403:6001"}})};
    for (const std::string device : {"/dev/ttyUSB9", "\\\\.\\COM5"}) {
        std::vector<LinkFailure> failures;
        for (const Kind kind : {Kind::None, Kind::NotFound, Kind::NoPermission, Kind::InUse, Kind::NotSerial, Kind::Reserved,
                                Kind::SettingsRefused, Kind::Gone, Kind::Unsupported, Kind::Other})
            failures.push_back(failure(kind, device));
        failures.push_back(failure(Kind::InUse, device, 4242));
        failures.push_back(failure(Kind::InUse, device, 0, "anna"));
        const unsigned data = lineBit(ControlLine::Data);
        const unsigned clock = lineBit(ControlLine::Clock);
        const unsigned latch = lineBit(ControlLine::Latch);
        for (const unsigned lines : {data, clock, latch, data | clock, data | latch, clock | latch, data | clock | latch}) {
            failures.push_back(failure(Kind::Other, device));
            failures.back().refusedLines = lines;
        }
        LinkFailure cut = failure(Kind::NotFound, "/dev/serial/by-id/usb-FTDI_FT232R_USB_UART_A50285BI-if00-port0");
        cut.nameCut = true;
        failures.push_back(cut);
        for (const LinkFailure& one : failures) {
            const std::string where = device + " kind " + std::to_string(static_cast<int>(one.cause.kind)) + " lines " +
                                      std::to_string(one.refusedLines);
            for (const std::string& existing : ports)
                said.push_back({"connect " + where, joined(connectFailureMessage(device, one, existing, Teller::Console))});
            // A port is lost when it goes away or a line is refused.
            const Kind kind = one.cause.kind;
            if (kind == Kind::Gone || kind == Kind::Other)
                said.push_back({"lost " + where, joined(lostPortMessage(device, one, Teller::Console))});
            for (const serial::StatusLine line : {serial::StatusLine::Cts, serial::StatusLine::Ri})
                said.push_back({"answer refused " + where, answerRefusedSentence(one, line)});
        }
    }
    for (const serial::LockSkip why : {serial::LockSkip::NotALockFile, serial::LockSkip::StaleNotOurs,
                                       serial::LockSkip::FolderNotWritable, serial::LockSkip::Other}) {
        for (const std::string group : {"", "uucp"}) {
            serial::LockNote note{true, why, "/run/lock/LCK..ttyUSB0", 13, "Keine Berechtigung", "anna", group};
            said.push_back({"lock " + std::to_string(static_cast<int>(why)) + group, lockSkippedSentence(note)});
        }
    }
    said.push_back({"stranded", strandedSentences({{"CH340", "1a86:7523"}})});

    // The outputs that could not be written.
    const OutFileWords words{"Die Protokolldatei", "Protokoll", "die Protokolldatei"};
    for (const std::string path : {"-", "protokoll.txt"}) {
        OutFile out;
        out.words = &words;
        out.path = path;
        out.error = 28;
        said.push_back({"write " + path, outFailure(out)});
    }

    // The board's answer.
    for (const AnswerVerdict verdict : {AnswerVerdict::NoAnswer, AnswerVerdict::StuckOn, AnswerVerdict::StuckStage,
                                        AnswerVerdict::NotWhole, AnswerVerdict::NoMatch}) {
        for (const int delay : {0, 12}) {
            ChainCheck check;
            check.decoding.verdict = verdict;
            check.decoding.delay = delay;
            check.decoding.stillFrom = 20;
            said.push_back({"check " + std::to_string(static_cast<int>(verdict)) + " delay " + std::to_string(delay),
                            checkFaultSentence(check, serial::StatusLine::Cts)});
        }
    }
    said.push_back({"echo", echoWrongSentence(2, "01100110", "01000110")});
    return said;
}

TEST(ConsoleWording, EveryFailureSaysWhatToDoNextWithOneKindOfQuotationMarks) {
    const std::vector<Said> said = everyFailure();
    for (const Said& one : said) {
        SCOPED_TRACE(one.where);
        EXPECT_FALSE(one.text.empty());
        EXPECT_TRUE(hasNextStep(one.text)) << one.text;
        EXPECT_LE(quotationKinds(one.text), 1) << one.text;
        // The console's own words: no button to press, no name to type into a box.
        for (const char* window : {"\u201eVerbinden\u201c", "verbinden...", "erneut verbinden", "eingeben, an der"})
            EXPECT_EQ(one.text.find(window), std::string::npos) << one.text;
    }
}

// The checker itself: a sentence that only says what is wrong is no step.
TEST(ConsoleWording, ASentenceThatOnlySaysWhatIsWrongIsNoNextStep) {
    EXPECT_FALSE(hasNextStep("Das Ger\u00e4t '/dev/ttyUSB9' gibt es nicht. Keine seriellen Schnittstellen gefunden."));
    EXPECT_FALSE(hasNextStep("Versucht wurde 'COM5' (Fehler 5)."));
    EXPECT_TRUE(hasNextStep("Keine Antwort. Pr\u00fcfen, ob das Kabel steckt (sonst --answer dsr angeben)."));
    EXPECT_EQ(quotationKinds("Zeile 2 ist nicht \"MUSTER\": '1'."), 2);
}

}  // namespace
