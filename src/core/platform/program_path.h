#pragma once

// How a documented program path maps onto Linux: "X.exe" is the executable "X.exe" or, when
// that is missing, "X" in the same folder; a ".cmd" start script, and any other program file that
// is neither a binary nor a "#!" script, runs through /bin/sh.

#include <string>
#include <vector>

namespace tolvi {

// The file that a documented program path stands for: the path itself when it exists, else for
// "X.exe" the file "X" beside it when that exists, else the path unchanged.
std::string ResolveProgramPath(const std::string& program);

// The argument list that runs `program` with `args`: element 0 is the file to execute (never
// looked up in PATH), the rest are its arguments. Start it with an argument list as it stands;
// nothing here goes through a shell command line.
std::vector<std::string> ProgramCommand(const std::string& program,
                                        const std::vector<std::string>& args = {});

} // namespace tolvi
