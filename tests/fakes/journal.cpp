/*
 * Gives every caller the same list, created on first use.
 */
#include "tests/fakes/journal.h"

std::vector<std::string>& journal() {
    static std::vector<std::string> entries;
    return entries;
}
