#include "wording/port_lines.h"

std::string portLine(const ports::Port& port) {
    if (port.description.empty()) return port.name;
    return port.name + " (" + port.description + ")";
}

// No full stop after the last name; the message that shows the sentence adds it.
std::string existingPortsSentence(const std::vector<ports::Port>& found) {
    if (found.empty()) return std::string(PortWording::NoneExisting);
    std::string sentence(PortWording::ExistingLead);
    for (std::size_t i = 0; i < found.size(); ++i) {
        if (i > 0) sentence += ", ";
        sentence += portLine(found[i]);
    }
    return sentence;
}
