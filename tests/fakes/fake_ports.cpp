#include "tests/fakes/fake_ports.h"

#include "tests/fakes/journal.h"

namespace {
std::vector<ports::Port> thePorts;
}

namespace fake_ports {
void set(std::vector<ports::Port> found) { thePorts = std::move(found); }
}  // namespace fake_ports

namespace ports {
std::vector<Port> listPorts() {
    journal().push_back("ports:list");
    return thePorts;
}
std::vector<Port> listPortsUnder(const std::string&) { return listPorts(); }
}  // namespace ports
