#!/usr/bin/env python3
"""The tests run in a session of their run's own, as ./dev test makes it: a session bus that
answers and offers no service to start, so that no test starts or waits on a desktop daemon of
the machine (with no bus at all, libdbus launches one for the first program that asks, and it
outlives the run), and a runtime folder that only this user can enter.
"""
import os
import stat
import subprocess
import sys


def main() -> int:
    address = os.environ.get("DBUS_SESSION_BUS_ADDRESS", "")
    runtime = os.environ.get("XDG_RUNTIME_DIR", "")
    if not address or not runtime:
        print("no session of the run's own (DBUS_SESSION_BUS_ADDRESS, XDG_RUNTIME_DIR): "
              "run the tests through ./dev test", file=sys.stderr)
        return 1
    faults = []
    reply = subprocess.run(
        ["dbus-send", "--session", "--print-reply", "--reply-timeout=10000", "--dest=org.freedesktop.DBus",
         "/org/freedesktop/DBus", "org.freedesktop.DBus.ListActivatableNames"],
        capture_output=True, text=True, timeout=30)
    names = [line.split('"')[1] for line in reply.stdout.splitlines() if line.strip().startswith("string ")]
    if reply.returncode != 0:
        faults.append(f"the session bus at {address} does not answer: {reply.stderr.strip()}")
    elif names != ["org.freedesktop.DBus"]:
        faults.append(f"the session bus offers services to start: {names}")
    info = os.stat(runtime)
    if not stat.S_ISDIR(info.st_mode) or info.st_uid != os.geteuid() or stat.S_IMODE(info.st_mode) != 0o700:
        faults.append(f"{runtime}: not a folder of this user's alone (mode {stat.S_IMODE(info.st_mode):o})")
    for fault in faults:
        print(fault, file=sys.stderr)
    return 1 if faults else 0


if __name__ == "__main__":
    sys.exit(main())
