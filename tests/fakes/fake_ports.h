#pragma once
// A stand-in for platform/ports/ports.h: the ports, and the adapters plugged in without one, that the
// unit tests say there are. Each reading is journalled, so a test sees when it was read.

#include "platform/ports/ports.h"

#include <vector>

namespace fake_ports {

void set(std::vector<ports::Port> found);
void setStranded(std::vector<ports::StrandedAdapter> stranded);

}  // namespace fake_ports
