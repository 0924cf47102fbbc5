#!/usr/bin/env python3
"""Types a command line into an interactive bash on a pseudo-terminal of its own, as a user in a
terminal window does; what the terminal shows goes to OUTPUT. SIGUSR1 (or SIGTERM) closes the
terminal as closing the window does: the master side goes, bash gets its hang-up. Prints bash's
process id (the session's id) on standard output first, then waits (at most 60 s) for bash to end.
Usage: in_terminal.py OUTPUT COMMAND_LINE"""
import os
import pty
import select
import signal
import sys
import termios
import time

output, line = sys.argv[1], sys.argv[2]
pid, master = pty.fork()
if pid == 0:
    attrs = termios.tcgetattr(0)
    attrs[1] &= ~termios.ONLCR  # lines as the program writes them, without carriage returns
    termios.tcsetattr(0, termios.TCSANOW, attrs)
    os.execvp("bash", ["bash", "--norc", "--noprofile", "+o", "history", "-i"])

closing = False


def close(*_):
    global closing
    closing = True


signal.signal(signal.SIGUSR1, close)
signal.signal(signal.SIGTERM, close)
print(pid, flush=True)
os.write(master, (line + "\n").encode())
with open(output, "ab", buffering=0) as out:
    while not closing:
        try:
            ready, _, _ = select.select([master], [], [], 0.2)
        except InterruptedError:
            continue
        if not ready:
            continue
        try:
            data = os.read(master, 65536)
        except OSError:  # EIO: every slave side is closed
            break
        if not data:
            break
        out.write(data)
os.close(master)
deadline = time.monotonic() + 60
while time.monotonic() < deadline:
    done, _ = os.waitpid(pid, os.WNOHANG)
    if done:
        break
    time.sleep(0.1)
else:
    sys.exit("bash did not end after its terminal closed")
