#pragma once
// One ordered record shared by the serial and GUI fakes, so a test can see what happened to the
// port relative to what happened to the window.

#include <string>
#include <vector>

std::vector<std::string>& journal();
