// Loaded into the headless sway of the tests (LD_PRELOAD), so that it runs as the test's user,
// root, as a user's sway runs as that user: the commands of its bindings then run as the user
// whose program they reach, which the program checks. sway refuses to start as long as it could
// become root again, and finds that out by trying setuid(0) and setgid(0): here both are refused.
// Its own children (Xwayland, the commands it runs) start without it.

#include <dlfcn.h>
#include <errno.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>

namespace {

__attribute__((constructor)) void LeaveToSwayAlone()
{
    // Only sway's children go without it: a wrapper that loaded it first keeps it for sway.
    if (std::strcmp(program_invocation_short_name, "sway") == 0) {
        ::unsetenv("LD_PRELOAD");
    }
}

template <typename Id> int Refused(Id id, const char* name)
{
    if (id == 0) {
        errno = EPERM;
        return -1;
    }
    auto* real = reinterpret_cast<int (*)(Id)>(::dlsym(RTLD_NEXT, name));
    return real != nullptr ? real(id) : -1;
}

} // namespace

extern "C" int setuid(uid_t uid)
{
    return Refused(uid, "setuid");
}

extern "C" int setgid(gid_t gid)
{
    return Refused(gid, "setgid");
}
