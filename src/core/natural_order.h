#pragma once

// Natural order of texts: digit runs compare by their value, any other run byte by byte, and a
// text whose runs end first sorts first ("p2" before "p10", "a" before "a1"). Digit runs of any
// length compare without overflow: leading zeros are skipped, then the shorter run is the smaller,
// then the digits decide. Runs of equal value ("01" and "1") are equal, so sorts keep such texts
// in their input order.
//
//   NaturalSort(paths);   // 1.png, 2.png, 10.png

#include <string>
#include <string_view>
#include <vector>

namespace tolvi {

bool NaturalLess(std::string_view a, std::string_view b);

// A stable sort in natural order.
void NaturalSort(std::vector<std::string>& texts);

} // namespace tolvi
