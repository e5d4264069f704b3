#pragma once
// Windows-1252 <-> UTF-8, for the Windows backends that speak to the ...A functions.
// Everything inside the program is UTF-8; these run only at that edge.
//
//   toCp1252  characters without a Windows-1252 byte become '?'
//   fromCp1252

#include <string>
#include <string_view>

std::string toCp1252(std::string_view utf8);
std::string fromCp1252(std::string_view bytes);
