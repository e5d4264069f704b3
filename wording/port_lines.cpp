#include "wording/port_lines.h"

std::string portLine(const ports::Port& port) {
    if (port.description.empty()) return port.name;
    return port.name + " (" + port.description + ")";
}

std::string adapterLine(const ports::UsbIdentity& usb) {
    if (!usb.present) return std::string(PortWording::NoUsb);
    std::string line = "USB " + usb.vendorId + ":" + usb.productId;
    for (const std::string* part : {&usb.manufacturer, &usb.product})
        if (!part->empty()) line += ", " + *part;
    if (!usb.serial.empty()) line += ", " + std::string(PortWording::SerialLead) + usb.serial;
    return line;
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

// "Ein USB-Seriell-Adapter (CH340, 1a86:7523) ist eingesteckt, ..."; several in one sentence,
// each by its chip and id, as lsusb would show them.
std::string strandedSentences(const std::vector<ports::StrandedAdapter>& stranded) {
    if (stranded.empty()) return {};
    const bool one = stranded.size() == 1;
    std::string text = one ? "Ein USB-Seriell-Adapter (" : "USB-Seriell-Adapter (";
    for (std::size_t i = 0; i < stranded.size(); ++i) {
        if (i > 0) text += "; ";
        if (!stranded[i].chip.empty()) text += stranded[i].chip + ", ";
        text += stranded[i].id;
    }
    text += ") ";
    text += one ? PortWording::StrandedWhyOne : PortWording::StrandedWhySeveral;
    text += ' ';
    text += one ? PortWording::StrandedRemedyOne : PortWording::StrandedRemedySeveral;
    return text;
}

// The list's sentence has no full stop of its own (see above); the message adds the last one.
std::string whereThePortsAre(const std::vector<ports::Port>& found, const std::vector<ports::StrandedAdapter>& stranded) {
    std::string text = existingPortsSentence(found);
    if (stranded.empty()) return text;
    if (text.back() != '.') text += '.';
    return text + " " + strandedSentences(stranded);
}
