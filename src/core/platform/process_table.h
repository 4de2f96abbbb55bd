#pragma once

// The list of running processes, behind an interface so that the process helpers can be driven
// by another table; SystemProcessTable() is the one the program uses.

#include <string>
#include <sys/types.h>
#include <vector>

namespace tolvi {

struct ProcessInfo {
    int Pid = 0;
    int ParentPid = 0;
    uid_t Uid = 0;    // real user id
    std::string Name; // executable base name (argv[0]'s when the executable cannot be read)
    std::string Exe;  // resolved executable path; empty when the system does not show it
};

class ProcessTable {
public:
    virtual ~ProcessTable() = default;

    // The live processes (finished ones awaiting their parent left out); empty when the list
    // cannot be read.
    virtual std::vector<ProcessInfo> List() = 0;

    // Ends the process at once (it gets no chance to refuse); false when the system refused.
    virtual bool Kill(int pid) = 0;
};

// The operating system's process table.
ProcessTable& SystemProcessTable();

} // namespace tolvi
