#include "wording/messages.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

LinkFailure failure(serial::FailureKind kind, std::string device, bool cut = false, std::string systemText = {}) {
    return LinkFailure{{kind, 0, std::move(systemText)}, std::move(device), cut};
}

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
    const std::vector<Case> cases = {
        {failure(serial::FailureKind::NoPermission, "/dev/ttyUSB0", false, "Permission denied"),
         "Keine Berechtigung f\u00fcr '/dev/ttyUSB0' (Permission denied). Das Benutzerkonto muss zur Gruppe 'dialout' "
         "geh\u00f6ren; danach ab- und wieder anmelden."},
        {failure(serial::FailureKind::NoPermission, "\\\\.\\COM3", false, "Access is denied."),
         "Keine Berechtigung f\u00fcr '\\\\.\\COM3' (Access is denied)."},
        {failure(serial::FailureKind::Reserved, "/dev/tty1"),
         "'/dev/tty1' ist eine Konsole oder das eigene Terminal; Klemmbit l\u00e4sst es in Ruhe."},
        {failure(serial::FailureKind::Other, "/dev/ttyACM0", false, "Protocol error"),
         "Versucht wurde '/dev/ttyACM0' (Protocol error)."},
        {failure(serial::FailureKind::NotFound, std::string("/dev/") + std::string(59, 'x'), true),
         "Das Ger\u00e4t '/dev/" + std::string(59, 'x') +
             "' gibt es nicht. Der Name ist l\u00e4nger als 59 Zeichen; versucht wurden nur die ersten 59."},
    };
    for (const Case& c : cases) {
        const Message message = connectFailureMessage("typed", c.failure);
        EXPECT_EQ(message.text, "Konnte nicht mit 'typed' verbinden...");
        EXPECT_EQ(message.detail, c.detail);
    }
}

TEST(MessagesTest, ExistingPortsAreNamedOnlyWhenTheDeviceWasNotFound) {
    const std::string ports = "Vorhandene Schnittstellen: ttyUSB0";
    EXPECT_EQ(connectFailureMessage("x", failure(serial::FailureKind::NotFound, "/dev/x"), ports).detail,
              "Das Ger\u00e4t '/dev/x' gibt es nicht. " + ports);
    EXPECT_EQ(connectFailureMessage("x", failure(serial::FailureKind::InUse, "/dev/x"), ports).detail,
              "'/dev/x' wird schon von einem anderen Programm benutzt.");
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
    const std::vector<Case> cases = {
        {812, "ModemManager", "", "'/dev/ttyACM0' wird schon von ModemManager (Prozess 812) benutzt."},
        {4711, "", "", "'/dev/ttyACM0' wird schon von Prozess 4711 benutzt."},
        {812, "ModemManager", "root", "'/dev/ttyACM0' wird schon von ModemManager (Prozess 812) benutzt."},
        {0, "", "root", "'/dev/ttyACM0' wird schon von einem Programm des Benutzers 'root' benutzt."},
        {0, "ModemManager", "", "'/dev/ttyACM0' wird schon von einem anderen Programm benutzt (Device or resource busy)."},
        {0, "", "", "'/dev/ttyACM0' wird schon von einem anderen Programm benutzt (Device or resource busy)."},
    };
    for (const Case& c : cases) {
        LinkFailure inUse = failure(serial::FailureKind::InUse, "/dev/ttyACM0", false, "Device or resource busy");
        inUse.cause.systemError = 16;
        inUse.cause.holderPid = c.pid;
        inUse.cause.holderName = c.name;
        inUse.cause.holderUser = c.user;
        EXPECT_EQ(connectFailureMessage("ttyACM0", inUse).detail, c.detail) << c.pid << " " << c.name << " " << c.user;
    }
}

TEST(MessagesTest, ALongNameIsShortenedInTheMiddleWithoutSplittingACharacter) {
    const std::string eighty(80, 'n');
    const std::string umlauts = std::string(10, 'a') + std::string(5000, 'x') + "\u00fc\u00fc\u00fc" + "END";
    struct Case {
        std::string name;
        bool shortened;
    };
    for (const Case& c : std::vector<Case>{{"", false}, {eighty, false}, {eighty + "9", true},
                                            {std::string(1 << 20, 'm'), true}, {umlauts, true}}) {
        bool shortened = false;
        const std::string shown = nameForMessage(c.name, shortened);
        EXPECT_EQ(shortened, c.shortened);
        if (!c.shortened) {
            EXPECT_EQ(shown, c.name);
            continue;
        }
        EXPECT_EQ(characters(shown), 2 * MessageText::NameEnds + 1);
        EXPECT_EQ(shown.substr(0, 10), c.name.substr(0, 10)) << "keeps its beginning";
        EXPECT_EQ(shown.substr(shown.size() - 3), c.name.substr(c.name.size() - 3)) << "and its end";
        EXPECT_NE(shown.find("\u2026"), std::string::npos);
    }
    bool shortened = false;
    EXPECT_EQ(nameForMessage(umlauts, shortened).substr(nameForMessage(umlauts, shortened).size() - 9),
              "\u00fc\u00fc\u00fcEND");

    const Message message = connectFailureMessage(std::string(10000, 'z'), failure(serial::FailureKind::NotFound, "/dev/zz", true));
    EXPECT_LT(characters(message.text), 120u);
    EXPECT_NE(message.detail.find("in der Mitte gek\u00fcrzt"), std::string::npos);
    EXPECT_NE(message.detail.find("versucht wurden nur die ersten 59"), std::string::npos);
}

}  // namespace
