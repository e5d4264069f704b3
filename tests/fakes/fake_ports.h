#pragma once
// A stand-in for platform/ports.h: the ports the unit tests say there are. Each listing is
// journalled, so a test sees when the list was read.

#include "platform/ports.h"

#include <vector>

namespace fake_ports {

void set(std::vector<ports::Port> found);

}  // namespace fake_ports
