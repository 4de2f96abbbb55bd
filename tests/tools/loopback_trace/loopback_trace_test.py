"""Traces as strace writes them (threads interleaved, calls split), and the verdict on each; and
runs of small programs under the real strace, judged by their own exit status."""

import os
import shutil
import subprocess
import sys
import tempfile
import unittest

import loopback_trace

V4_OUT = '{sa_family=AF_INET, sin_port=htons(53), sin_addr=inet_addr("10.255.255.53")}, 16'
V4_LOOP = '{sa_family=AF_INET, sin_port=htons(8080), sin_addr=inet_addr("127.0.0.7")}, 16'
V6_OUT = ('{sa_family=AF_INET6, sin6_port=htons(443), sin6_flowinfo=htonl(0), '
          'inet_pton(AF_INET6, "2001:4860:4860::8888", &sin6_addr), sin6_scope_id=0}, 28')
V6_LOOP = ('{sa_family=AF_INET6, sin6_port=htons(80), sin6_flowinfo=htonl(0), '
           'inet_pton(AF_INET6, "::1", &sin6_addr), sin6_scope_id=0}, 28')
MAPPED = ('{sa_family=AF_INET6, sin6_port=htons(80), sin6_flowinfo=htonl(0), '
          'inet_pton(AF_INET6, "::ffff:127.0.0.1", &sin6_addr), sin6_scope_id=0}, 28')
UDP6 = 'socket(AF_INET6, SOCK_DGRAM|SOCK_CLOEXEC, IPPROTO_IP) = 7'
TCP4 = 'socket(AF_INET, SOCK_STREAM|SOCK_CLOEXEC, IPPROTO_IP) = 7'

CASES = [
    ("loopback in both families", True,
     [f"1 connect(7, {V4_LOOP}) = 0", f"1 connect(8, {V6_LOOP}) = 0", f"1 connect(9, {MAPPED}) = 0",
      '1 connect(3, {sa_family=AF_UNIX, sun_path="/tmp/.X11-unix/X0"}, 110) = 0',
      '1 sendto(4, "x", 1, 0, {sa_family=AF_NETLINK, nl_pid=0, nl_groups=00000000}, 12) = 1']),
    ("a stream connect outside", False, [f"1 {TCP4}", f"1 connect(7, {V4_OUT}) = -1 EINPROGRESS"]),
    ("a datagram sent outside", False, [f'1 sendto(7, "q", 1, 0, {V4_OUT}) = 1']),
    ("a route probe that sends nothing", True,
     [f"1 {UDP6}", f"1 connect(7, {V6_OUT}) = 0", "1 close(7) = 0", "2 sendto(7, \"x\", 1, 0, NULL, 0) = 1"]),
    ("a probe socket sent on", False, [f"1 {UDP6}", f"1 connect(7, {V6_OUT}) = 0", '1 sendto(7, "q", 1, 0, NULL, 0) = 1']),
    ("a probe reconnected to loopback, then sent on", True,
     [f"1 {UDP6}", f"1 connect(7, {V6_OUT}) = 0", f"1 connect(7, {V6_LOOP}) = 0", '1 sendto(7, "q", 1, 0, NULL, 0) = 1']),
    ("a datagram socket of another thread", False, [f"1 {UDP6}", f"2 connect(7, {V6_OUT}) = 0"]),
    ("a split call", False,
     [f"1 {TCP4}", f"1 connect(7, {V4_OUT[:40]} <unfinished ...>", "2 close(9) = 0",
      f"1 <... connect resumed>{V4_OUT[40:]}) = 0"]),
    ("a split call on loopback", True,
     [f"1 {TCP4}", f"1 connect(7, {V4_LOOP[:40]} <unfinished ...>", "2 close(9) = 0",
      f"1 <... connect resumed>{V4_LOOP[40:]}) = 0"]),
    ("an address strace could not read", False, ["1 connect(7, {sa_family=AF_INET, sin_port=htons(1), ...}, 16) = 0"]),
]


class EndsTracedTest(unittest.TestCase):
    def test_the_end_of_a_process_in_any_column(self):
        for name, line, pid, ends in [
            ("a short number, padded", "812   +++ exited with 0 +++", 812, True),
            ("a long number", "123456 +++ killed by SIGKILL +++", 123456, True),
            ("another process", "8120  +++ exited with 0 +++", 812, False),
            ("a call of it", "812   close(3) = 0", 812, False),
        ]:
            with self.subTest(name):
                self.assertEqual(loopback_trace.ends_traced([line + "\n"], pid), ends)


class CheckTest(unittest.TestCase):
    def test_cases(self):
        for name, passes, lines in CASES:
            with self.subTest(name):
                problems, _ = loopback_trace.check(line + "\n" for line in lines)
                self.assertEqual(not problems, passes, problems)


# Ends the strace that traces it, as strace ends when a tracee dies under it at the wrong
# moment, then goes on untraced and exits with the status it was given. Calls that strace
# filtered would now fail, so it makes none of them.
ENDS_ITS_TRACER = """
import os, signal, sys, time
def tracer():
    fd = os.open("/proc/self/status", os.O_RDONLY)  # left open: close is one of those calls
    status = os.read(fd, 65536).decode()
    return int(status.split("TracerPid:")[1].split()[0])
os.kill(tracer(), signal.SIGKILL)
while tracer() != 0:
    time.sleep(0.01)
time.sleep(0.3)
os.write(1, b"passed\\n")
# With a count file, the status of each run in turn: "3 0" fails the first run, passes the second.
statuses = sys.argv[1].split()
if len(sys.argv) > 2:
    runs = os.path.getsize(sys.argv[2]) if os.path.exists(sys.argv[2]) else 0
    fd = os.open(sys.argv[2], os.O_WRONLY | os.O_APPEND | os.O_CREAT)
    os.write(fd, b"x")
    statuses = statuses[min(runs, len(statuses) - 1):]
os._exit(int(statuses[0]))
"""


@unittest.skipUnless(shutil.which("strace"), "strace is not installed")
class RunTest(unittest.TestCase):
    def run_traced(self, *argv):
        tool = os.path.join(os.path.dirname(loopback_trace.__file__), "loopback_trace.py")
        return subprocess.run([sys.executable, tool, "run", shutil.which("strace"), *argv],
                              capture_output=True, text=True, timeout=120)

    def test_the_programs_own_status(self):
        for name, argv, status in [
            ("success", ["/bin/sh", "-c", "exit 0"], 0),
            ("failure", ["/bin/sh", "-c", "exit 5"], 5),
            ("killed by a signal", ["/bin/sh", "-c", "kill -9 $$"], 128 + 9),
            ("passes after strace ended under it", [sys.executable, "-c", ENDS_ITS_TRACER, "0"], 0),
        ]:
            with self.subTest(name):
                done = self.run_traced(*argv)
                self.assertEqual(done.returncode, status, done.stderr)
                if "strace ended" in name:
                    self.assertEqual(done.stdout, "passed\n")
                    self.assertIn("strace stopped tracing before the program ended", done.stderr)
                    self.assertNotIn("running the program once more", done.stderr)

    def test_a_program_that_fails_after_strace_lost_it_runs_once_more(self):
        # A program that fails where strace lost it is run again, once, and told as the tracer's
        # failure: the second run's status is the verdict. A failure strace saw to the end is not.
        for name, statuses, lost, status, runs in [
            ("passes the second time", "3 0", True, 0, 2),
            ("fails both times", "3 4", True, 4, 2),
            ("fails fully traced", "3", False, 3, 1),
        ]:
            with self.subTest(name), tempfile.TemporaryDirectory() as work:
                count = os.path.join(work, "runs")
                if lost:
                    argv = [sys.executable, "-c", ENDS_ITS_TRACER, statuses, count]
                else:
                    argv = ["/bin/sh", "-c", f'printf x >> "{count}"; exit {statuses}']
                done = self.run_traced(*argv)
                self.assertEqual(done.returncode, status, done.stderr)
                self.assertEqual(os.path.getsize(count), runs)
                self.assertEqual("the tracer's failure" in done.stderr, lost, done.stderr)


if __name__ == "__main__":
    unittest.main()
