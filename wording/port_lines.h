#pragma once
// How a port is named to the operator, in the window and on the console alike.
//
//   portLine               "ttyUSB0 (FT232R USB UART)", or the name alone without a description
//   existingPortsSentence  "Vorhandene Schnittstellen: ttyUSB0 (FT232R USB UART), COM1"
//   strandedSentences      the USB serial converters plugged in without a port, why, and what
//                          to do; empty when there are none
//   adapterLine            what adapter it is: "USB 0403:6001, FTDI, FT232R USB UART, Seriennummer
//                          A50285BI", or "kein USB-Gerät"
//   whereThePortsAre       existingPortsSentence, then strandedSentences: what a connect to a
//                          device that is not there names

#include "platform/ports/ports.h"

#include <string>
#include <string_view>
#include <vector>

namespace PortWording {
inline constexpr std::string_view ExistingLead = "Vorhandene Schnittstellen: ";
inline constexpr std::string_view NoUsb = "kein USB-Ger\u00e4t";
inline constexpr std::string_view SerialLead = "Seriennummer ";
inline constexpr std::string_view NoneExisting = "Keine seriellen Schnittstellen gefunden.";
// brltty is named because it is what takes them on desktops; it is only needed for a braille display.
inline constexpr std::string_view StrandedWhyOne =
    "ist eingesteckt, hat aber keine Schnittstelle bekommen: meist hat ein anderes Programm wie brltty "
    "ihn belegt, oder sein Treiber fehlt.";
inline constexpr std::string_view StrandedWhySeveral =
    "sind eingesteckt, haben aber keine Schnittstelle bekommen: meist hat ein anderes Programm wie brltty "
    "sie belegt, oder ihr Treiber fehlt.";
inline constexpr std::string_view StrandedRemedyOne =
    "Das Programm beenden oder deinstallieren (brltty braucht nur, wer eine Braillezeile benutzt), dann den "
    "Adapter aus- und wieder einstecken.";
inline constexpr std::string_view StrandedRemedySeveral =
    "Das Programm beenden oder deinstallieren (brltty braucht nur, wer eine Braillezeile benutzt), dann die "
    "Adapter aus- und wieder einstecken.";
}  // namespace PortWording

std::string portLine(const ports::Port& port);
std::string adapterLine(const ports::UsbIdentity& usb);
std::string existingPortsSentence(const std::vector<ports::Port>& found);
std::string strandedSentences(const std::vector<ports::StrandedAdapter>& stranded);
std::string whereThePortsAre(const std::vector<ports::Port>& found, const std::vector<ports::StrandedAdapter>& stranded);
