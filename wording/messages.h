#pragma once
// What the operator reads when a connect fails or a port is lost: a first sentence, and below it
// the reason in one or two short sentences. The platform layer reports kinds and system errors;
// the German wording lives here, once.
//
//   MessageTitle            the title of every such message
//   quoted                  a name between single quotes, as every message shows one
//   nameForMessage          a name short enough for a message box, shortened in the middle
//   connectFailureMessage   "Konnte nicht mit '…' verbinden..." and why; the console program's
//                           headline is "Keine Verbindung mit '…'.", its next steps a command's
//   lostPortMessage         "Die Verbindung zu '…' ist verloren gegangen." and why; a line the
//                           adapter refused is headlined as refused, the adapter is still there
//   controlsShown           a text with its control characters written out (\n, \x1b): what was
//                           typed is shown, never acted on by a terminal
//   fieldShown              the same, and every byte that is no UTF-8 as \xNN: a text from a
//                           device (a USB descriptor) for one column of a terminal's line
//   utf8SequenceAt          the length of the well-formed UTF-8 sequence at a byte, or 0
//   lockSkippedSentence     a port opened without its lock file: which, why, and what to do

#include "link/register_link.h"

#include <cstddef>
#include <string>
#include <string_view>

struct Message {
    std::string text;    // the first sentence
    std::string detail;  // the reason; shown below the first sentence
};

namespace MessageText {
inline constexpr std::string_view Title = "Fehler";
// A name up to this many characters is shown whole; a longer one keeps its beginning and end.
inline constexpr std::size_t NameLimit = 80;
inline constexpr std::size_t NameEnds = 38;
// The next steps some reasons end with.
inline constexpr std::string_view PickThePort = "Den Namen der Schnittstelle eingeben, an der die Platine h\u00e4ngt.";
inline constexpr std::string_view EnterAName = "Es wurde kein Name eingegeben. Den Namen der Schnittstelle eingeben, an der die Platine h\u00e4ngt.";
inline constexpr std::string_view EndTheOther = "Das andere Programm beenden oder dort trennen, dann erneut verbinden.";
inline constexpr std::string_view PlugBackIn = "Den Adapter wieder einstecken, dann \u201eVerbinden\u201c dr\u00fccken.";
inline constexpr std::string_view PlugBackInAndRerun = "Den Adapter wieder einstecken und den Befehl erneut starten.";
// The console program's: a command line to mend, a command to start again.
inline constexpr std::string_view ConsoleConnectLead = "Keine Verbindung mit ";
inline constexpr std::string_view NameThePort =
    "Mit -p die Schnittstelle angeben, an der die Platine h\u00e4ngt ('klemmbit-cli ports' zeigt die vorhandenen).";
inline constexpr std::string_view EndTheOtherAndRerun =
    "Das andere Programm beenden oder dort trennen und den Befehl erneut starten.";
inline constexpr std::string_view PlugInTheAdapter = "Den Adapter einstecken und sein Kabel pr\u00fcfen.";
inline constexpr std::string_view CheckTheCable =
    "Den Adapter einstecken und sein Kabel pr\u00fcfen; 'klemmbit-cli ports' zeigt die vorhandenen Schnittstellen.";
inline constexpr std::string_view AskTheAdministrator = "Den Administrator fragen, wer die Schnittstelle benutzen darf.";
inline constexpr std::string_view PlugAgainAndRerun =
    "Den Adapter aus- und wieder einstecken und den Befehl erneut starten.";
}  // namespace MessageText

// Who tells the operator: the next step after a lost adapter is the window's button or the
// console's command again.
enum class Teller { Window, Console };

std::string quoted(std::string_view text);

// The name itself when it has at most NameLimit characters (UTF-8), else its first and last
// NameEnds characters around "…"; `shortened` says which.
std::string nameForMessage(std::string_view name, bool& shortened);

// `existingPorts` names the ports there are (and the adapters plugged in without one, see
// whereThePortsAre), added when the device was not found or no name was typed. Each sentence of
// the reason ends with a full stop.
Message connectFailureMessage(std::string_view typedName, const LinkFailure& failure,
                              std::string_view existingPorts = {}, Teller teller = Teller::Window);
Message lostPortMessage(std::string_view name, const LinkFailure& failure, Teller teller = Teller::Window);

std::string controlsShown(std::string_view text);
std::string fieldShown(std::string_view text);
std::size_t utf8SequenceAt(std::string_view text, std::size_t at);

// " (the system's words)", without the full stop Windows ends them with; empty for no words.
std::string systemWordsInBrackets(std::string_view text);

// Where a port was opened without the lock file other serial tools honour: which file, why, that
// the port is Klemmbit's alone all the same, and what to do. Empty when the lock was taken (or
// there are no lock files). For the console program, on stderr; the window says nothing.
std::string lockSkippedSentence(const serial::LockNote& note);
