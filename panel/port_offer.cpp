#include "panel/port_offer.h"

#include "link/register_link.h"
#include "platform/serial/serial.h"
#include "wording/messages.h"

namespace {

// The list is read when it is about to show, never kept: adapters come and go.
std::vector<gui::Choice> currentChoices() { return portChoices(ports::listPorts()); }

std::string tooltipFor(std::string_view text) { return portTooltip(text); }

}  // namespace

// Two adapters of one kind read alike ("FT232R USB UART, FTDI" twice): their serial numbers,
// where they have them, tell which board hangs on which.
std::vector<gui::Choice> portChoices(const std::vector<ports::Port>& found) {
    std::vector<gui::Choice> choices;
    choices.reserve(found.size());
    for (const ports::Port& port : found) {
        std::string label = portLine(port);
        for (const ports::Port& other : found) {
            if (port.serial.empty() || port.description.empty()) break;
            if (&other == &port || other.description != port.description) continue;
            label.insert(label.size() - 1, ", " + std::string(PortWording::SerialLead) + port.serial);
            break;
        }
        choices.push_back({port.name, label});
    }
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
