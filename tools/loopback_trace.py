#!/usr/bin/env python3
"""Nothing leaves loopback: a program and every program it starts run under strace, and each
address they connect or send to must lie in 127.0.0.0/8 or be ::1 (local sockets and netlink
are not addresses).

  loopback_trace.py run <strace> <program> [args...]   runs the program traced; the program's
                                                         own exit status, or 1 for a foreign
                                                         address among those traced; a program
                                                         that fails after strace lost it runs
                                                         once more
  loopback_trace.py check <trace file>                   checks a trace made with TRACE_ARGS

One allowance: a datagram socket that is connected but never sent on carries nothing. That is
how a program asks the kernel for its route to an address (a browser's IPv6 reachability
probe does exactly that); a datagram sent on such a socket fails the check like any other.
"""

import ipaddress
import os
import re
import signal
import subprocess
import sys
import tempfile
import time

# -q keeps strace's line of each process's end ("+++ exited with 0 +++"): a program whose end is
# not in the trace was no longer traced when it ended.
TRACE_ARGS = ["-f", "-q", "--seccomp-bpf", "-e", "trace=socket,connect,sendto,sendmsg,sendmmsg,close",
              "-e", "signal=none"]

# Children that the program leaves running (a sound server, a late browser) get this long to
# end with it; then the trace stops and they go on untraced.
LINGER_SECONDS = 10

LINE = re.compile(r"^(\d+)\s+(.*)$")
CALL = re.compile(r"^(socket|connect|sendto|sendmsg|sendmmsg|close)\((.*)$")
RESUMED = re.compile(r"^<\.\.\. (\w+) resumed>(.*)$")
RESULT = re.compile(r"\)\s+=\s+(-?\d+)")
FAMILY = re.compile(r"sa_family=AF_INET6?\b")
ADDRESS = re.compile(r'inet_addr\("([^"]*)"\)|inet_pton\(AF_INET6, "([^"]*)"')


def on_loopback(text):
    try:
        address = ipaddress.ip_address(text)
    except ValueError:
        return False
    if isinstance(address, ipaddress.IPv6Address) and address.ipv4_mapped is not None:
        address = address.ipv4_mapped
    return address.is_loopback


def calls(lines):
    """(thread, name, arguments and result) of every complete call, unfinished ones joined."""
    pending = {}
    for raw in lines:
        m = LINE.match(raw.rstrip("\n"))
        if not m:
            continue
        tid, rest = m.group(1), m.group(2)
        resumed = RESUMED.match(rest)
        if resumed:
            name, text = pending.pop((tid, resumed.group(1)), (resumed.group(1), ""))
            yield tid, name, text + resumed.group(2)
            continue
        call = CALL.match(rest)
        if not call:
            continue
        if rest.endswith("<unfinished ...>"):
            pending[(tid, call.group(1))] = (call.group(1), call.group(2)[: -len("<unfinished ...>")])
            continue
        yield tid, call.group(1), call.group(2)


def check(lines):
    """The problems of a trace, empty when it stays on loopback; and the number of addresses."""
    problems = []
    count = 0
    datagram = {}  # (thread, fd) -> True for a datagram socket that thread made
    probes = {}  # (thread, fd) -> address of a connected, not yet used datagram socket
    for tid, name, text in calls(lines):
        result = RESULT.search(text)
        if name == "socket":
            if result and int(result.group(1)) >= 0:
                key = (tid, result.group(1))
                datagram[key] = "SOCK_DGRAM" in text and ("AF_INET" in text)
                probes.pop(key, None)
            continue
        if name == "close":
            key = (tid, text.split(")", 1)[0].strip())
            datagram.pop(key, None)
            probes.pop(key, None)
            continue
        fd = text.split(",", 1)[0].strip()
        key = (tid, fd)
        if name != "connect" and key in probes:
            problems.append(f"{tid} sent on a socket connected to {probes.pop(key)}: {name}({text[:200]}")
        families = len(FAMILY.findall(text))
        addresses = [a or b for a, b in ADDRESS.findall(text)]
        count += len(addresses)
        if families != len(addresses):
            problems.append(f"{tid} unreadable address: {name}({text[:200]}")
            continue
        outside = [a for a in addresses if not on_loopback(a)]
        if not outside:
            if name == "connect":
                probes.pop(key, None)  # connected again, to loopback or to nothing
            continue
        if name == "connect" and datagram.get(key):
            probes[key] = outside[0]
            continue
        problems.append(f"{tid} {name} to {', '.join(outside)}: {name}({text[:200]}")
    return problems, count


def ends_traced(lines, pid):
    """Whether the trace holds the end of process `pid`."""
    # strace pads the number to a column of its own: "812   +++ exited with 0 +++".
    for line in lines:
        m = LINE.match(line.rstrip("\n"))
        if m and m.group(1) == str(pid) and m.group(2).startswith("+++ "):
            return True
    return False


def tracers_writing(trace):
    """The live strace processes that write `trace` (a path no other run uses)."""
    found = []
    for name in os.listdir("/proc"):
        if not name.isdigit():
            continue
        try:
            with open(f"/proc/{name}/cmdline", "rb") as f:
                argv = f.read().split(b"\0")
        except OSError:
            continue
        if trace.encode() in argv:
            found.append(int(name))
    return found


def run(strace, argv):
    code, lost = run_once(strace, argv)
    if lost and code != 0:
        # strace gives up under load (a ptrace call on a process that is stopping fails) and
        # leaves that process stopped for good: a browser then closes its tab. That is the
        # tracer's failure, not the program's, so the program gets one more run.
        print(f"loopback_trace: the program failed ({code}) after strace stopped tracing it, which is "
              "the tracer's failure; running the program once more", file=sys.stderr)
        code, lost = run_once(strace, argv)
    if lost:
        print("loopback_trace: strace stopped tracing before the program ended; "
              "what ran after that was not checked", file=sys.stderr)
    return code


def run_once(strace, argv):
    """The program's exit status (or 1 for a foreign address) and whether strace lost it."""
    with tempfile.TemporaryDirectory(prefix="tolvi-trace.") as work:
        trace = os.path.join(work, "trace")
        # strace runs as a detached grandchild (-D) and our own child becomes the program, so its
        # exit status is the program's whatever becomes of strace: strace gives up and exits when
        # a tracee dies under it at the wrong moment (a browser killed in a group stop), while the
        # program goes on untraced and may well pass.
        program = subprocess.Popen([strace, "-D"] + TRACE_ARGS + ["-o", trace, "--"] + argv)

        def forward(signum, _frame):
            program.send_signal(signum)

        for signum in (signal.SIGTERM, signal.SIGINT, signal.SIGHUP):
            signal.signal(signum, forward)
        program.wait()
        code = program.returncode if program.returncode >= 0 else 128 - program.returncode
        # Children that the program left running are traced a while longer. strace blocks
        # SIGTERM while it traces a command into a file, so it is killed.
        ended = time.monotonic()
        while tracers_writing(trace):
            if time.monotonic() - ended > LINGER_SECONDS:
                for pid in tracers_writing(trace):
                    os.kill(pid, signal.SIGKILL)
                break
            time.sleep(0.05)
        lost = False
        try:
            with open(trace, errors="replace") as f:
                lines = f.readlines()
            problems, count = check(lines)
            lost = not ends_traced(lines, program.pid)
        except OSError:
            problems = ["strace wrote no trace"]
        if problems and os.environ.get("TOLVI_TRACE_KEEP"):
            os.replace(trace, os.environ["TOLVI_TRACE_KEEP"])
    if problems:
        print(f"loopback_trace: {len(problems)} connections or sends outside loopback:", file=sys.stderr)
        for p in problems[:20]:
            print("  " + p, file=sys.stderr)
        # A foreign address is the program's fault, whatever the tracer did afterwards.
        return code or 1, False
    return code, lost


def main():
    if len(sys.argv) >= 4 and sys.argv[1] == "run":
        return run(sys.argv[2], sys.argv[3:])
    if len(sys.argv) == 3 and sys.argv[1] == "check":
        with open(sys.argv[2], errors="replace") as f:
            problems, count = check(f)
        for p in problems[:20]:
            print("  " + p, file=sys.stderr)
        print(count)
        return 1 if problems else 0
    print(__doc__, file=sys.stderr)
    return 2


if __name__ == "__main__":
    sys.exit(main())
