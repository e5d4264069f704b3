// What the operator types becomes a device path: whatever the bytes, the cut keeps at most
// PortNameLimit characters, never splits one, and the path is the cut name in the platform's form.
#include "link/register_link.h"
#include "platform/serial/serial.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

namespace {

void require(bool condition) {
    if (!condition) std::abort();
}

bool isContinuation(unsigned char c) { return (c & 0xC0) == 0x80; }

std::size_t characters(std::string_view text) {
    std::size_t count = 0;
    for (char c : text) count += isContinuation(static_cast<unsigned char>(c)) ? 0u : 1u;
    return count;
}

// Well-formed UTF-8 (what the windows hand over); elsewhere "character" has no single meaning.
bool wellFormed(std::string_view text) {
    for (std::size_t i = 0; i < text.size();) {
        const auto lead = static_cast<unsigned char>(text[i]);
        const std::size_t length = lead < 0x80 ? 1 : (lead >> 5) == 0x6 ? 2 : (lead >> 4) == 0xE ? 3 : (lead >> 3) == 0x1E ? 4 : 0;
        if (length == 0 || i + length > text.size()) return false;
        for (std::size_t k = 1; k < length; ++k)
            if (!isContinuation(static_cast<unsigned char>(text[i + k]))) return false;
        i += length;
    }
    return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string typed(reinterpret_cast<const char*>(data), size);
    const std::string cut = cutPortName(typed);

    require(typed.compare(0, cut.size(), cut) == 0);                     // a prefix, as typed
    require(characters(cut) <= LinkSettings::PortNameLimit);             // never longer than the cut allows
    if (wellFormed(typed)) {
        require(wellFormed(cut));
        require(characters(typed) <= LinkSettings::PortNameLimit ? cut == typed
                                                                  : characters(cut) == LinkSettings::PortNameLimit);
    }
    if (cut.size() < typed.size())                                       // never ends inside a character
        require(!isContinuation(static_cast<unsigned char>(typed[cut.size()])));

    // A path as it stands, a name under /dev or (a plain name only) under the stable names of
    // /dev/serial, or "COMn" as the n-th built-in port.
    const std::string path = serial::devicePath(cut);
    const bool asTyped = !cut.empty() && cut[0] == '/' && path == cut;
    const bool plainName = !cut.empty() && cut.find('/') == std::string::npos;
    const bool underDev = path == "/dev/" + cut ||
                          (plainName && (path == "/dev/serial/by-id/" + cut || path == "/dev/serial/by-path/" + cut));
    const bool builtIn = path.rfind("/dev/ttyS", 0) == 0 && cut.size() >= 4 && path.size() <= cut.size() + 6 &&
                         path.find_first_not_of("0123456789", 9) == std::string::npos;
    require(asTyped || underDev || builtIn);
    return 0;
}
