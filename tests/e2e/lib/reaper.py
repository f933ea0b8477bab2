#!/usr/bin/env python3
"""Runs a command as a child subreaper: descendants orphaned on the way (the program's
web processes once it has ended, say) are reaped here instead of turning into zombies
under a PID 1 that does not reap. Returns once the command and every orphan have ended;
orphans still running 3 s after the command ended are killed. SIGTERM is passed on.
The core limit is raised as far as the machine allows (at most 4 GiB), so that a crash of the
program or its web processes leaves a core in the folder it runs in."""
import ctypes
import os
import resource
import signal
import sys
import time

PR_SET_CHILD_SUBREAPER = 36
ctypes.CDLL(None, use_errno=True).prctl(PR_SET_CHILD_SUBREAPER, 1, 0, 0, 0)

try:
    _, hard = resource.getrlimit(resource.RLIMIT_CORE)
    cap = 4 << 30
    resource.setrlimit(resource.RLIMIT_CORE, (cap if hard == resource.RLIM_INFINITY else min(hard, cap), hard))
except (OSError, ValueError):
    pass

pid = os.fork()
if pid == 0:
    os.execvp(sys.argv[1], sys.argv[1:])


def forward(signum, _frame):
    try:
        os.kill(pid, signum)
    except ProcessLookupError:
        pass


signal.signal(signal.SIGTERM, forward)
signal.signal(signal.SIGINT, forward)


def kill_orphans():
    me = os.getpid()
    for entry in os.listdir("/proc"):
        if not entry.isdigit():
            continue
        try:
            with open(f"/proc/{entry}/stat") as f:
                ppid = int(f.read().rsplit(")", 1)[1].split()[1])
            if ppid == me:
                os.kill(int(entry), signal.SIGKILL)
        except (OSError, ValueError, IndexError):
            pass


status, deadline = 1, None
while True:
    try:
        child, st = os.waitpid(-1, os.WNOHANG)
    except ChildProcessError:
        break
    if child == pid:
        status = os.waitstatus_to_exitcode(st)
        deadline = time.monotonic() + 3
    elif child == 0:
        if deadline and time.monotonic() > deadline:
            kill_orphans()
            deadline = None
        time.sleep(0.02)
sys.exit(status if status >= 0 else 128 - status)
