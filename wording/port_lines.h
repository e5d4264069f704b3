#pragma once
// How a port is named to the operator, in the window and on the console alike.
//
//   portLine               "ttyUSB0 (FT232R USB UART)", or the name alone without a description
//   existingPortsSentence  "Vorhandene Schnittstellen: ttyUSB0 (FT232R USB UART), COM1"

#include "platform/ports.h"

#include <string>
#include <string_view>
#include <vector>

namespace PortWording {
inline constexpr std::string_view ExistingLead = "Vorhandene Schnittstellen: ";
inline constexpr std::string_view NoneExisting = "Keine seriellen Schnittstellen gefunden.";
}  // namespace PortWording

std::string portLine(const ports::Port& port);
std::string existingPortsSentence(const std::vector<ports::Port>& found);
