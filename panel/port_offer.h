#pragma once
// The ports that exist, as the operator meets them: offered in the port entry, explained in its
// tooltip, and named when a connect fails because the device is not there.
//
//   portChoices            what the entry offers: each port's name, and the line the list shows
//   portTooltip            the entry's whole text (its middle left out when it is too long for a
//                          message) and, where it maps to a path, the device
//   offerPorts             hand the entry its choices and its tooltip
//   existingPortsNow       whereThePortsAre at this moment: the ports there are, and the adapters
//                          plugged in without one

#include "platform/gui/gui.h"
#include "platform/ports/ports.h"
#include "wording/port_lines.h"

#include <string>
#include <string_view>
#include <vector>

namespace PortWording {
inline constexpr std::string_view MenuItem = "Schnittstellen";
inline constexpr std::string_view NoneInList = "Keine Schnittstellen gefunden";
inline constexpr std::string_view DeviceLead = "Ger\u00e4t: ";
}  // namespace PortWording

std::vector<gui::Choice> portChoices(const std::vector<ports::Port>& found);
std::string portTooltip(std::string_view text);
void offerPorts(gui::WindowId window, int entry);
std::string existingPortsNow();
