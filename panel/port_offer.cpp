#include "panel/port_offer.h"

#include "link/register_link.h"
#include "platform/serial/serial.h"
#include "wording/messages.h"

namespace {

// The list is read when it is about to show, never kept: adapters come and go.
std::vector<gui::Choice> currentChoices() { return portChoices(ports::listPorts()); }

std::string tooltipFor(std::string_view text) { return portTooltip(text); }

}  // namespace

std::vector<gui::Choice> portChoices(const std::vector<ports::Port>& found) {
    std::vector<gui::Choice> choices;
    choices.reserve(found.size());
    for (const ports::Port& port : found) choices.push_back({port.name, portLine(port)});
    return choices;
}

// A Windows device name says nothing the typed name didn't; a path (COM1 -> /dev/ttyS0) does. A
// name too long for a message is too long for a tooltip: shortened in the middle the same way.
std::string portTooltip(std::string_view text) {
    bool shortened = false;
    std::string tip = nameForMessage(text, shortened);
    const std::string device = serial::devicePath(cutPortName(trimPortName(text)));
    if (!device.empty() && device.front() == '/') {
        if (!tip.empty()) tip += "\n";
        tip += std::string(PortWording::DeviceLead) + device;
    }
    return tip;
}

void offerPorts(gui::WindowId window, int entry) {
    gui::offerChoices(window, entry, currentChoices, {PortWording::MenuItem, PortWording::NoneInList});
    gui::explainText(window, entry, tooltipFor);
}

std::string existingPortsNow() { return whereThePortsAre(ports::listPorts(), ports::strandedAdapters()); }
