#pragma once
// What the operator reads about an adapter's own limits, said before they bite: an input its
// driver can't read, and a break its driver only simulates. German, without the program's name.
//
//   unreadableInputSentence  the answer's input can't be read through this driver: why, and
//                            which inputs to wire the answer to instead
//   simulatedBreakSentence   the driver sends a NUL byte at its lowest baud rate for each latch:
//                            what it costs, that the frames land all the same, and what is faster

#include "adapters/driver_facts.h"

#include <string>
#include <string_view>

std::string unreadableInputSentence(const std::string& device, std::string_view driver, const DriverFacts& facts,
                                    serial::StatusLine line);
std::string simulatedBreakSentence(const std::string& device, std::string_view driver, unsigned long long latchUs);
