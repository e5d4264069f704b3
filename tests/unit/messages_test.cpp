/*
 * Checks the German sentences built from failure records, mostly by comparing whole strings, so a
 * changed word, blank or full stop shows up here. Small builders fill a LinkFailure or LockNote by
 * hand, with no real port opened, and the wording functions turn it into a headline (text) and a
 * reason with advice (detail). Most tests are tables whose rows pair one record with the exact
 * expected wording. Two byte-level helpers judge UTF-8 independently of the code under test, and a
 * nested loop combines the message parts to check punctuation rather than wording.
 */
#include "wording/messages.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

// The system error number stays 0 here, so rows built this way can only contribute the system's
// words. Members not listed, such as refusedLines and the holder fields, keep their defaults;
// tests that need them assign them afterwards.
LinkFailure failure(serial::FailureKind kind, std::string device, bool cut = false, std::string systemText = {}) {
    return LinkFailure{{kind, 0, std::move(systemText)}, std::move(device), cut};
}

// Carries a real error number, for rows where the system's text is unusable and the message has to
// fall back to the number. With error 5 and text ending in the lone byte E4, the expected wording
// is "(Fehler 5)".
LinkFailure failureWithError(serial::FailureKind kind, std::string device, long error, std::string systemText) {
    return LinkFailure{{kind, error, std::move(systemText)}, std::move(device), false};
}

// Steps from lead byte to lead byte and checks that the announced number of continuation bytes
// follows. That is enough to notice a name cut inside a character: the cut leaves either a lead
// byte without its followers or a follower without its lead.
bool wellFormed(const std::string& text) {
    for (std::size_t i = 0; i < text.size();) {
        const auto lead = static_cast<unsigned char>(text[i]);
        // The top bits of the lead byte give the length. The bytes C3 BC (ü) start with C3, and C3
        // >> 5 is 6, so two bytes; E2 82 AC (€) gives E2 >> 4 = E, so three. A stray BC matches no
        // pattern and gets 0.
        const std::size_t length = lead < 0x80 ? 1 : (lead >> 5) == 0x6 ? 2 : (lead >> 4) == 0xE ? 3 : (lead >> 3) == 0x1E ? 4 : 0;
        // Has to come before the inner loop: it keeps text[i + k] inside the string when the last
        // character is incomplete. Rejecting length 0 also keeps the outer loop moving, since i
        // would otherwise stand still.
        if (length == 0 || i + length > text.size()) return false;
        for (std::size_t k = 1; k < length; ++k)
            if ((static_cast<unsigned char>(text[i + k]) & 0xC0) != 0x80) return false;
        i += length;
    }
    return true;
}

// Counts the bytes that are not continuation bytes (10xxxxxx), so each character counts once by
// its lead byte: "ü" is two bytes but one character. The limits on shown names are in characters,
// which is why size() won't do.
std::size_t characters(const std::string& text) {
    std::size_t count = 0;
    for (char c : text)
        if ((static_cast<unsigned char>(c) & 0xC0) != 0x80) ++count;
    return count;
}

TEST(MessagesTest, EachKindOfFailureGetsItsReason) {
    struct Case {
        LinkFailure failure;
        std::string detail;
    };
    const std::string pickThePort = "Den Namen der Schnittstelle eingeben, an der die Platine h\u00e4ngt.";
    // Which rows keep the system's words is part of the expectation: SettingsRefused, Gone and
    // Other show them in brackets, while NotFound, NoPermission, InUse and NotSerial drop them.
    // The full stop ending "is not functioning." is dropped inside the brackets. The advice about
    // the group 'dialout' comes with the /dev path, not with the COM3 one.
    const std::vector<Case> cases = {
        // The system's words only where they add to the German sentence.
        {failure(serial::FailureKind::NotFound, "/dev/ttyUSB0", false, "No such file or directory"),
         "Das Ger\u00e4t '/dev/ttyUSB0' gibt es nicht."},
        {failure(serial::FailureKind::NoPermission, "/dev/ttyUSB0", false, "Permission denied"),
         "Keine Berechtigung f\u00fcr '/dev/ttyUSB0'. Das Benutzerkonto muss zur Gruppe 'dialout' "
         "geh\u00f6ren; danach ab- und wieder anmelden."},
        {failure(serial::FailureKind::NoPermission, "\\\\.\\COM3", false, "Access is denied."),
         "Keine Berechtigung f\u00fcr '\\\\.\\COM3'."},
        {failure(serial::FailureKind::InUse, "/dev/ttyS4", false, "Device or resource busy"),
         "'/dev/ttyS4' wird schon von einem anderen Programm benutzt. Das andere Programm beenden oder dort "
         "trennen, dann erneut verbinden."},
        {failure(serial::FailureKind::NotSerial, "/etc/hostname", false, "Inappropriate ioctl for device"),
         "'/etc/hostname' ist keine serielle Schnittstelle. " + pickThePort},
        {failure(serial::FailureKind::Reserved, "/dev/tty1"),
         "'/dev/tty1' ist eine Konsole oder das Terminal, in dem Klemmbit l\u00e4uft, und wird nicht "
         "ge\u00f6ffnet. " + pickThePort},
        {failure(serial::FailureKind::SettingsRefused, "/dev/ttyUSB1", false, "Invalid argument"),
         "'/dev/ttyUSB1' nimmt 300 Baud, 8 Datenbits, keine Parit\u00e4t und 1 Stoppbit nicht an (Invalid argument). "
         "Eine andere Schnittstelle oder einen anderen Adapter versuchen."},
        {failure(serial::FailureKind::Gone, "\\\\.\\COM5", false, "A device attached to the system is not functioning."),
         "Das Ger\u00e4t '\\\\.\\COM5' ist nicht mehr da (A device attached to the system is not functioning). "
         "Den Adapter wieder einstecken, dann \u201eVerbinden\u201c dr\u00fccken."},
        // System words a window can't show (not UTF-8) become the number.
        {failureWithError(serial::FailureKind::Gone, "/dev/ttyACM0", 5, "Eingabe-/Ausgabefehler in Latin-1: \xE4"),
         "Das Ger\u00e4t '/dev/ttyACM0' ist nicht mehr da (Fehler 5). Den Adapter wieder einstecken, "
         "dann \u201eVerbinden\u201c dr\u00fccken."},
        {failure(serial::FailureKind::Other, "/dev/ttyACM0", false, "Protocol error"),
         "Versucht wurde '/dev/ttyACM0' (Protocol error)."},
        {failure(serial::FailureKind::NotFound, std::string("/dev/") + std::string(59, 'x'), true),
         "Das Ger\u00e4t '/dev/" + std::string(59, 'x') +
             "' gibt es nicht. Der Name ist l\u00e4nger als 59 Zeichen; versucht wurden nur die ersten 59."},
    };
    for (const Case& c : cases) {
        // The typed name and the device differ on purpose: the headline has to quote what was
        // typed, the detail the device it was mapped to. A mix-up of the two would fail in each
        // row.
        const Message message = connectFailureMessage("typed", c.failure);
        EXPECT_EQ(message.text, "Konnte nicht mit 'typed' verbinden...");
        EXPECT_EQ(message.detail, c.detail);
    }
}

// Builds a failure in which the adapter turned down one or more control lines. The defaults suit
// the usual refusal; rows override the kind or the system's text to show what still matters then.
LinkFailure refusal(unsigned lines, serial::FailureKind kind = serial::FailureKind::Unsupported,
                    std::string systemText = "Inappropriate ioctl for device") {
    LinkFailure why = failure(kind, "/dev/ttyUSB0", false, std::move(systemText));
    // A bit mask of lineBit values, set after construction because failure() has no parameter for
    // it.
    why.refusedLines = lines;
    return why;
}

// The refused lines in the board's terms, with what to use instead; at connect and when a
// connected adapter refuses one during a frame. A device that has gone is reported as gone.
TEST(MessagesTest, ALineTheAdapterRefusesIsNamedInTheBoardsTerms) {
    // These are masks, so a row can join them with | to say that several lines were refused at
    // once. In the expected wording Data is DTR, Clock is RTS and Latch is the break on TXD.
    const unsigned data = lineBit(ControlLine::Data);
    const unsigned clock = lineBit(ControlLine::Clock);
    const unsigned latch = lineBit(ControlLine::Latch);
    const std::string adapter = "Der Adapter an '/dev/ttyUSB0' kann ";
    const std::string system = " (Inappropriate ioctl for device)";
    const std::string withLines = "Einen Adapter mit den Leitungen DTR und RTS verwenden, etwa mit FTDI FT232R oder CP2102.";
    // Follows the bracketed system words, hence the leading semicolon, and brings its own full
    // stop and blank before the advice. It is expected whenever the latch bit is set and the
    // device is still there.
    const std::string noLatch = "; ohne ihn \u00fcbernimmt die Platine die Bits nicht auf ihre Ausg\u00e4nge (Latch). ";
    struct Case {
        LinkFailure failure;
        std::string detail;
    };
    // The rows walk through the seven combinations of three bits. Lines are named in the order
    // DTR, RTS, break, with "Leitung" turning into "Leitungen" when both DTR and RTS are refused.
    // The row of kind Other shows that the refused lines choose the wording even without
    // Unsupported, and its empty system text leaves no empty brackets. In the last row Gone
    // outranks the latch bit.
    const std::vector<Case> cases = {
        {refusal(latch), adapter + "keinen Break auf TXD halten" + system + noLatch +
                             "Einen Adapter verwenden, der einen Break halten kann: FTDI, CP210x, CH340 mit Break oder "
                             "einen originalen PL2303; CDC-Ger\u00e4te ohne Break und viele PL2303-Nachbauten k\u00f6nnen "
                             "es nicht."},
        {refusal(data | clock), adapter + "die Leitungen DTR (Daten) und RTS (Takt) nicht schalten" + system + ". " + withLines},
        {refusal(data), adapter + "die Leitung DTR (Daten) nicht schalten" + system + ". " + withLines},
        {refusal(clock, serial::FailureKind::Other, ""),
         adapter + "die Leitung RTS (Takt) nicht schalten. " + withLines},
        // A line refused together with the break: the advice names both, never the break's alone.
        {refusal(data | latch),
         adapter + "die Leitung DTR (Daten) nicht schalten und keinen Break auf TXD halten" + system + noLatch +
             "Einen Adapter verwenden, der DTR und RTS schalten und einen Break halten kann: FTDI, CP210x, CH340 mit "
             "Break oder einen originalen PL2303."},
        {refusal(clock | latch),
         adapter + "die Leitung RTS (Takt) nicht schalten und keinen Break auf TXD halten" + system + noLatch +
             "Einen Adapter verwenden, der DTR und RTS schalten und einen Break halten kann: FTDI, CP210x, CH340 mit "
             "Break oder einen originalen PL2303."},
        {refusal(data | clock | latch),
         adapter + "die Leitungen DTR (Daten) und RTS (Takt) nicht schalten und keinen Break auf TXD halten" + system +
             noLatch + "Einen Adapter verwenden, der DTR und RTS schalten und einen Break halten kann: FTDI, CP210x, "
                       "CH340 mit Break oder einen originalen PL2303."},
        {refusal(latch, serial::FailureKind::Gone, "Input/output error"),
         "Das Ger\u00e4t '/dev/ttyUSB0' ist nicht mehr da (Input/output error). Den Adapter wieder einstecken, dann "
         "\u201eVerbinden\u201c dr\u00fccken."},
    };
    for (const Case& c : cases) {
        // The same record goes through both entry points, because the reason must read the same
        // whether the line was refused while connecting or later during a frame. Only the
        // headlines differ.
        EXPECT_EQ(connectFailureMessage("ttyUSB0", c.failure).detail, c.detail);
        const Message lost = lostPortMessage("ttyUSB0", c.failure);
        // A refusal leaves the adapter where it is: headlined as refused, not as lost.
        const bool gone = c.failure.cause.kind == serial::FailureKind::Gone;
        EXPECT_EQ(lost.text, gone ? "Die Verbindung zu 'ttyUSB0' ist verloren gegangen."
                                  : "Die Schnittstelle 'ttyUSB0' hat eine Leitungs\u00e4nderung abgelehnt.");
        EXPECT_EQ(lost.detail, c.detail);
    }
}

// The console program has no button: its next step after a pulled adapter is the command again.
TEST(MessagesTest, TheNextStepAfterAPulledAdapterIsTheTellersOwn) {
    LinkFailure gone = failure(serial::FailureKind::Gone, "/dev/ttyUSB0", false, "Input/output error");
    const std::string what = "Das Ger\u00e4t '/dev/ttyUSB0' ist nicht mehr da (Input/output error). ";
    // Without a Teller argument the advice is the window's, which names the button. Callers in the
    // console have to pass Teller::Console explicitly.
    EXPECT_EQ(lostPortMessage("ttyUSB0", gone).detail,
              what + "Den Adapter wieder einstecken, dann \u201eVerbinden\u201c dr\u00fccken.");
    EXPECT_EQ(lostPortMessage("ttyUSB0", gone, Teller::Console).detail,
              what + "Den Adapter wieder einstecken und den Befehl erneut starten.");
    // The empty braces stand for "no sentence about existing ports"; they are needed to reach the
    // teller, which is the fourth parameter.
    EXPECT_EQ(connectFailureMessage("ttyUSB0", gone, {}, Teller::Console).detail,
              what + "Den Adapter wieder einstecken und den Befehl erneut starten.");
    // The teller changes only the advice: the headline is the same one the window shows.
    EXPECT_EQ(lostPortMessage("ttyUSB0", gone, Teller::Console).text, "Die Verbindung zu 'ttyUSB0' ist verloren gegangen.");
}

// What was typed is shown, never acted on by a terminal: C0, DEL and C1 controls written out;
// other characters, umlauts and the ellipsis among them, stay as they are.
TEST(MessagesTest, ControlCharactersAreShownWrittenOut) {
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"COM1", "COM1"},
        {"a\x1b[31mb", "a\\x1b[31mb"},
        {"zwei\nZeilen\r\t", "zwei\\nZeilen\\r\\t"},
        {std::string("nul\0x", 5), "nul\\x00x"},
        {"del\x7f", "del\\x7f"},
        {"csi\xc2\x9b" "2J", "csi\\u009b2J"},
        {"\u00c4rger \u2026 \u00a0", "\u00c4rger \u2026 \u00a0"},
    };
    for (const auto& [typed, shown] : cases) EXPECT_EQ(controlsShown(typed), shown) << typed;
}

// The sentence is handed over without its full stop, and the message has to add one. For a port in
// use the list would be beside the point, as the device exists, so the same argument must leave no
// trace.
TEST(MessagesTest, ExistingPortsAreNamedOnlyWhenTheDeviceWasNotFound) {
    const std::string ports = "Vorhandene Schnittstellen: ttyUSB0";
    EXPECT_EQ(connectFailureMessage("x", failure(serial::FailureKind::NotFound, "/dev/x"), ports).detail,
              "Das Ger\u00e4t '/dev/x' gibt es nicht. " + ports + ".");
    EXPECT_EQ(connectFailureMessage("x", failure(serial::FailureKind::InUse, "/dev/x"), ports).detail,
              "'/dev/x' wird schon von einem anderen Programm benutzt. Das andere Programm beenden oder dort trennen, "
              "dann erneut verbinden.");
}

// Who holds the port, where the system showed it: a process (with its name if it has one), or
// the account that owns a lock nobody else can read; else the sentence names nobody.
TEST(MessagesTest, APortInUseNamesItsHolderWhereItIsKnown) {
    struct Case {
        long pid;
        std::string name;
        std::string user;
        std::string detail;
    };
    const std::string next = " Das andere Programm beenden oder dort trennen, dann erneut verbinden.";
    // The rows fix an order of preference. A process id wins, with the name if there is one, even
    // when the account is known too; without an id the account is named; a name without an id is
    // not used. An id of 0 therefore means that no process is known.
    const std::vector<Case> cases = {
        {812, "ModemManager", "", "'/dev/ttyACM0' wird schon von ModemManager (Prozess 812) benutzt." + next},
        {4711, "", "", "'/dev/ttyACM0' wird schon von Prozess 4711 benutzt." + next},
        {812, "ModemManager", "root", "'/dev/ttyACM0' wird schon von ModemManager (Prozess 812) benutzt." + next},
        {0, "", "root", "'/dev/ttyACM0' wird schon von einem Programm des Benutzers 'root' benutzt." + next},
        {0, "ModemManager", "", "'/dev/ttyACM0' wird schon von einem anderen Programm benutzt." + next},
        {0, "", "", "'/dev/ttyACM0' wird schon von einem anderen Programm benutzt." + next},
    };
    for (const Case& c : cases) {
        LinkFailure inUse = failure(serial::FailureKind::InUse, "/dev/ttyACM0", false, "Device or resource busy");
        // Error number and system text are filled in as they would be for a busy device, and the
        // expected sentences contain neither.
        inUse.cause.systemError = 16;
        inUse.cause.holderPid = c.pid;
        inUse.cause.holderName = c.name;
        inUse.cause.holderUser = c.user;
        EXPECT_EQ(connectFailureMessage("ttyACM0", inUse).detail, c.detail) << c.pid << " " << c.name << " " << c.user;
    }
}

TEST(MessagesTest, ALongNameIsShortenedInTheMiddleWithoutSplittingACharacter) {
    const std::string eighty(80, 'n');
    // Ends in three two-byte umlauts and "END", nine bytes in all, which is the number the check
    // of the tail further down cuts off.
    const std::string umlauts = std::string(10, 'a') + std::string(5000, 'x') + "\u00fc\u00fc\u00fc" + "END";
    struct Case {
        std::string name;
        bool shortened;
    };
    std::string eightyUmlauts;  // 80 characters in 160 bytes: short enough, counted in characters
    for (int i = 0; i < 80; ++i) eightyUmlauts += "\u00fc";
    std::string euros;  // three bytes each, so a cut counted in bytes would fall inside one
    for (int i = 0; i < 100; ++i) euros += "\u20ac";
    // Places umlauts right at both cuts. With 38 characters kept at each end, the front is 37 a's
    // and "ä", and the tail is "ßü" and 36 c's; "ö" and the b's go. Taking 38 bytes instead would
    // split the "ä" after its first byte.
    const std::string mixed = std::string(37, 'a') + "\u00e4\u00f6" + std::string(50, 'b') + "\u00df\u00fc" + std::string(36, 'c');
    // The limit lies between 80 and 81 characters: eighty stays whole and one more is shortened,
    // for plain letters and umlauts alike. The row with 1 << 20 letters checks that size makes no
    // difference to the result.
    for (const Case& c : std::vector<Case>{{"", false}, {eighty, false}, {eighty + "9", true},
                                            {std::string(1 << 20, 'm'), true}, {umlauts, true},
                                            {eightyUmlauts, false}, {eightyUmlauts + "x", true}, {euros, true},
                                            {mixed, true}}) {
        // Starts false for each row, since nameForMessage reports through this reference and an
        // earlier row's true must not leak into the next.
        bool shortened = false;
        const std::string shown = nameForMessage(c.name, shortened);
        EXPECT_EQ(shortened, c.shortened) << c.name;
        EXPECT_TRUE(wellFormed(shown)) << "a character was split: " << shown;
        // A name that fits must come back byte for byte. The checks after this look for an
        // ellipsis, which such a name doesn't have.
        if (!c.shortened) {
            EXPECT_EQ(shown, c.name);
            continue;
        }
        // Both ends plus the ellipsis, which counts as one character: 38 + 1 + 38 = 77, going by
        // the "mixed" name.
        EXPECT_EQ(characters(shown), 2 * MessageText::NameEnds + 1);
        EXPECT_EQ(shown.substr(0, 10), c.name.substr(0, 10)) << "keeps its beginning";
        EXPECT_EQ(shown.substr(shown.size() - 3), c.name.substr(c.name.size() - 3)) << "and its end";
        // None of the names contains an ellipsis itself, so the one found is the one put in. Its
        // position is a byte offset but lies on a character boundary, so the front part can be
        // counted in characters.
        const std::size_t ellipsis = shown.find("\u2026");
        ASSERT_NE(ellipsis, std::string::npos);
        EXPECT_EQ(characters(shown.substr(0, ellipsis)), MessageText::NameEnds) << shown;
    }
    bool shortened = false;
    EXPECT_EQ(nameForMessage(mixed, shortened), std::string(37, 'a') + "\u00e4\u2026\u00df\u00fc" + std::string(36, 'c'));
    EXPECT_EQ(nameForMessage(umlauts, shortened).substr(nameForMessage(umlauts, shortened).size() - 9),
              "\u00fc\u00fc\u00fcEND");

    const Message message = connectFailureMessage(std::string(10000, 'z'), failure(serial::FailureKind::NotFound, "/dev/zz", true));
    // Shows that the headline uses the shortened name: 18 characters before it, 77 for the name
    // and 14 after it make 109, where the raw name would bring 10000. The detail then has to
    // explain both the shortening and the cut at 59, which are separate remarks.
    EXPECT_LT(characters(message.text), 120u);
    EXPECT_NE(message.detail.find("in der Mitte gek\u00fcrzt"), std::string::npos);
    EXPECT_NE(message.detail.find("versucht wurden nur die ersten 59"), std::string::npos);
}

// However the parts come together (a reason with or without the system's words, the ports there
// are or none, a cut name, a shortened one), each sentence ends with a full stop.
TEST(MessagesTest, EverySentenceEndsWithAFullStopHoweverThePartsCombine) {
    // One list sentence comes without a full stop and the other with its own, so the message may
    // neither forget the stop nor double it.
    const std::string ports = "Vorhandene Schnittstellen: COM1 (16550A), ttyUSB0";
    const std::string none = "Keine seriellen Schnittstellen gefunden.";
    const std::string cutRemark = "Der Name ist l\u00e4nger als 59 Zeichen";
    const std::string shortRemark = "Der Name ist hier in der Mitte gek\u00fcrzt.";
    const std::string longName = std::string(100, 'n');
    // Runs 9 kinds, 3 system texts, 3 port sentences, cut or not, 2 names and 3 refusals, 972
    // combinations in all. Many can't arise in practice; they are here because the joining of the
    // parts must not depend on which parts meet.
    for (const serial::FailureKind kind :
         {serial::FailureKind::NotFound, serial::FailureKind::NoPermission, serial::FailureKind::InUse,
          serial::FailureKind::NotSerial, serial::FailureKind::Reserved, serial::FailureKind::SettingsRefused,
          serial::FailureKind::Gone, serial::FailureKind::Unsupported, serial::FailureKind::Other}) {
        // No words, words without a full stop, and words that bring their own stop and a line end.
        for (const std::string& systemText : {std::string(), std::string("Input/output error"), std::string("Fehler.\r\n")}) {
            for (const std::string& existing : {std::string(), ports, none}) {
                for (const bool cut : {false, true}) {
                    for (const std::string& typed : {std::string("ttyUSB7"), longName}) {
                        for (const unsigned refused : {0u, lineBit(ControlLine::Latch), lineBit(ControlLine::Clock)}) {
                            LinkFailure why = failure(kind, "/dev/ttyUSB7", cut, systemText);
                            why.refusedLines = refused;
                            const std::string detail = connectFailureMessage(typed, why, existing).detail;
                            SCOPED_TRACE(detail);
                            // Stops the test before back() is called on an empty string, which
                            // would be undefined.
                            ASSERT_FALSE(detail.empty());
                            EXPECT_EQ(detail.back(), '.');
                            // Two stops in a row are wrong anywhere in the detail. The three dots
                            // of "verbinden..." belong to the headline and are not searched here.
                            EXPECT_EQ(detail.find(".."), std::string::npos);
                            EXPECT_EQ(detail.find(". ."), std::string::npos);
                            EXPECT_EQ(detail.find("  "), std::string::npos);
                            // Each later sentence follows a full stop and one blank.
                            for (const std::string& sentence : {ports, none, cutRemark, shortRemark}) {
                                const std::size_t at = detail.find(sentence);
                                // Being absent is fine at this point; the checks after the loop
                                // say which sentences have to be there.
                                if (at == std::string::npos) continue;
                                // Keeps at - 2 from wrapping around, and also demands that none of
                                // these sentences opens the detail: the reason comes first.
                                ASSERT_GE(at, 2u);
                                EXPECT_EQ(detail.substr(at - 2, 2), ". ") << sentence;
                            }
                            // Only a missing device requires the list to appear.
                            if (kind == serial::FailureKind::NotFound && !existing.empty()) {
                                EXPECT_NE(detail.find(existing), std::string::npos);
                            }
                            // Compared both ways, so a missing remark fails as much as a surplus
                            // one. The device here has just 12 characters: the flag decides, not
                            // the length.
                            EXPECT_EQ(detail.find(cutRemark) != std::string::npos, cut);
                            EXPECT_EQ(detail.find(shortRemark) != std::string::npos, typed == longName);
                        }
                    }
                }
            }
        }
        // A lost connection shortens long names too, so its detail must carry the remark about it
        // as well. Neither ports nor refused lines play a part here.
        const std::string lost = lostPortMessage(longName, failure(kind, "/dev/ttyUSB7", false, "x")).detail;
        EXPECT_EQ(lost.back(), '.') << lost;
        EXPECT_NE(lost.find(". " + shortRemark), std::string::npos) << lost;
    }
}

// An empty or blank name has nothing to name a device by: the reason asks for a name and lists
// the ports there are; the first sentence still shows what was typed.
TEST(MessagesTest, AnEmptyOrBlankNameAsksForANameAndNamesThePorts) {
    const std::string ask = "Es wurde kein Name eingegeben. Den Namen der Schnittstelle eingeben, an der die Platine "
                            "h\u00e4ngt.";
    const std::string ports = "Vorhandene Schnittstellen: COM1, ttyACM0";
    // Blank covers tabs and line ends as well as spaces, and any number of them.
    for (const std::string& typed : std::vector<std::string>{"", " ", "   ", "\t", " \r\n"}) {
        const Message message = connectFailureMessage(typed, failure(serial::FailureKind::NotFound, ""), ports);
        // The headline keeps the typed blanks exactly, tab and line break included. Writing
        // controls out is left to controlsShown, not done by this message.
        EXPECT_EQ(message.text, "Konnte nicht mit '" + typed + "' verbinden...");
        EXPECT_EQ(message.detail, ask + " " + ports + ".");
        EXPECT_EQ(connectFailureMessage(typed, failure(serial::FailureKind::NotFound, ""), "Keine seriellen "
                                                                                           "Schnittstellen gefunden.")
                      .detail,
                  ask + " Keine seriellen Schnittstellen gefunden.");
    }
    // Blanks around a name are not a blank name: the device it was mapped to is named.
    const Message padded = connectFailureMessage(" COM7 ", failure(serial::FailureKind::NotFound, "/dev/ttyS6"), ports);
    EXPECT_EQ(padded.text, "Konnte nicht mit ' COM7 ' verbinden...");
    // The device comes from the failure record, not from the typed text, so COM7 is reported as
    // /dev/ttyS6.
    EXPECT_EQ(padded.detail, "Das Ger\u00e4t '/dev/ttyS6' gibt es nicht. " + ports + ".");
}

// A stable name's full path is often longer than the cut allows; its last part opens the same
// adapter, and the reason says so.
TEST(MessagesTest, ACutStableNamePathSuggestsItsLastPart) {
    // 62 characters, so a cut at 59 loses the last three, while the part after the last '/' has 44
    // and fits.
    const std::string byId = "/dev/serial/by-id/usb-FTDI_FT232R_USB_UART_A50285BI-if00-port0";
    const std::string byPath = "/dev/serial/by-path/pci-0000:00:14.0-usb-0:10.4.3:1.0-port0";
    const std::string lastById = "usb-FTDI_FT232R_USB_UART_A50285BI-if00-port0";
    const std::string lastByPath = "pci-0000:00:14.0-usb-0:10.4.3:1.0-port0";
    struct Case {
        std::string typed;
        bool cut;
        std::string hint;  // empty: no hint
    };
    // A hint takes three things together: the name was cut, the path is one of the stable names
    // under /dev/serial, and something follows its last '/'. Each row without a hint lacks one of
    // them. Blanks typed around the path must not end up in the suggestion.
    const std::vector<Case> cases = {
        {byId, true, lastById},
        {"  " + byId + " ", true, lastById},
        {byPath, true, lastByPath},
        {"/dev/serial/by-id/usb-x", false, ""},  // found or not, nothing was cut
        {"/tmp/klemmbit/" + std::string(50, 'l'), true, ""},
        {"/dev/serial/by-id/" + std::string(50, 'd') + "/", true, ""},  // no last part to type
    };
    const std::string lead = "Stattdessen nur den Teil nach dem letzten '/' eingeben: ";
    for (const Case& c : cases) {
        // Imitates the cut: blanks in front are skipped by starting at the first '/', and at most
        // 59 characters are kept. Shorter paths come through whole.
        const std::string device = c.typed.substr(c.typed.find('/'), 59);
        const std::string detail = connectFailureMessage(c.typed, failure(serial::FailureKind::NotFound, device, c.cut)).detail;
        SCOPED_TRACE(c.typed);
        if (c.hint.empty()) {
            EXPECT_EQ(detail.find(lead), std::string::npos) << detail;
            continue;
        }
        // Guards the sample itself: a shorter path would make the sentence about more than 59
        // characters untrue.
        ASSERT_GE(byId.size(), 60u);
        EXPECT_EQ(detail, "Das Ger\u00e4t '" + device +
                              "' gibt es nicht. Der Name ist l\u00e4nger als 59 Zeichen; versucht wurden nur die "
                              "ersten 59. " + lead + "'" + c.hint + "'.");
    }
}

// The console's sentence for a port opened without its lock: which file and why, with the system's
// words where they tell something, that the port is Klemmbit's all the same, and what to do.
TEST(MessagesTest, APortOpenedWithoutItsLockIsSaidWithWhatToDo) {
    // Builds a note for a skipped lock, with the same path throughout. Owner and group stay empty
    // unless a row names them, and an empty one has its own wording: "einem anderen Benutzer" for
    // the owner, advice to ask the administrator for the group.
    const auto note = [](serial::LockSkip why, long error, std::string systemText, std::string owner = {},
                         std::string group = {}) {
        serial::LockNote made;
        made.skipped = true;
        made.why = why;
        made.path = "/run/lock/LCK..ttyUSB0";
        made.systemError = error;
        made.systemText = std::move(systemText);
        made.ownerUser = std::move(owner);
        made.writerGroup = std::move(group);
        return made;
    };
    // Stands between what went wrong and what to do, so it brings a blank at each end and the rows
    // add none.
    const std::string still = " Die Schnittstelle ist trotzdem allein f\u00fcr Klemmbit ge\u00f6ffnet, doch Programme, "
                              "die nur auf Lockdateien achten, halten sie f\u00fcr frei. ";
    const std::string cannotMake = "Die Lockdatei '/run/lock/LCK..ttyUSB0' l\u00e4sst sich nicht anlegen";
    struct Case {
        const char* what;
        serial::LockNote note;
        std::string said;
    };
    // A default LockNote means that the lock was taken and gives an empty sentence, so a caller
    // has nothing to print. The folder named in the text is the lock's path without its last part.
    // "File exists" is left out because the sentence already says it, and the text with the lone
    // byte E4 is replaced by its number, 30.
    const std::vector<Case> cases = {
        {"the lock was taken", serial::LockNote{}, ""},
        {"something else under the lock's name", note(serial::LockSkip::NotALockFile, 17, "File exists"),
         "Unter dem Namen der Lockdatei '/run/lock/LCK..ttyUSB0' liegt etwas, das keine Lockdatei ist." + still +
             "Was dort liegt, als Administrator entfernen, wenn kein Programm es braucht."},
        {"another account's stale lock", note(serial::LockSkip::StaleNotOurs, 1, "Operation not permitted", "uucp"),
         "Die Lockdatei '/run/lock/LCK..ttyUSB0' ist von einem beendeten Programm \u00fcbrig, geh\u00f6rt aber dem "
         "Benutzer 'uucp' und l\u00e4sst sich nicht ersetzen (Operation not permitted)." + still +
             "Die alte Lockdatei als Administrator entfernen."},
        {"a stale lock of an account without a name", note(serial::LockSkip::StaleNotOurs, 1, "Operation not permitted"),
         "Die Lockdatei '/run/lock/LCK..ttyUSB0' ist von einem beendeten Programm \u00fcbrig, geh\u00f6rt aber einem "
         "anderen Benutzer und l\u00e4sst sich nicht ersetzen (Operation not permitted)." + still +
             "Die alte Lockdatei als Administrator entfernen."},
        {"a folder a group may write", note(serial::LockSkip::FolderNotWritable, 13, "Permission denied", "", "lock"),
         cannotMake + ": dieses Benutzerkonto darf im Ordner '/run/lock' nicht schreiben (Permission denied)." + still +
             "Das Benutzerkonto in die Gruppe 'lock' aufnehmen, die dort schreiben darf, und danach ab- und wieder "
             "anmelden, oder den Administrator fragen."},
        {"a folder only root may write", note(serial::LockSkip::FolderNotWritable, 13, "Keine Berechtigung"),
         cannotMake + ": dieses Benutzerkonto darf im Ordner '/run/lock' nicht schreiben (Keine Berechtigung)." +
             still + "Den Administrator bitten, dass dieses Benutzerkonto dort schreiben darf."},
        {"another refusal", note(serial::LockSkip::Other, 30, "Read-only file system"),
         cannotMake + " (Read-only file system)." + still + "Den Administrator fragen."},
        {"system words a terminal can't show", note(serial::LockSkip::Other, 30, "Dateisystem nur lesbar: \xE4"),
         cannotMake + " (Fehler 30)." + still + "Den Administrator fragen."},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(lockSkippedSentence(c.note), c.said) << c.what;
    }
}

}  // namespace
