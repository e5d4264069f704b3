/*
 * Answers port listings with whatever the test last set, returning copies, so a later set() does
 * not change a list already handed out.
 */
#include "tests/fakes/fake_ports.h"

#include "tests/fakes/journal.h"

namespace {
std::vector<ports::Port> thePorts;
std::vector<ports::StrandedAdapter> theStranded;
}  // namespace

namespace fake_ports {
void set(std::vector<ports::Port> found) { thePorts = std::move(found); }
void setStranded(std::vector<ports::StrandedAdapter> stranded) { theStranded = std::move(stranded); }
}  // namespace fake_ports

namespace ports {
std::vector<Port> listPorts() {
    journal().push_back("ports:list");
    return thePorts;
}
// The argument is ignored: the same ports come back, with the same "ports:list" entry in the
// journal.
std::vector<Port> listPortsUnder(const std::string&) { return listPorts(); }
std::vector<StrandedAdapter> strandedAdapters() {
    journal().push_back("ports:stranded");
    return theStranded;
}
std::vector<StrandedAdapter> strandedAdaptersUnder(const std::string&) { return strandedAdapters(); }
}  // namespace ports
