"""Holds a write lease on a file, as a file server does for a client that
caches it, and lets go shortly after another process asks to open the file.
    hold_lease.py FILE READY_FILE
READY_FILE is created once the lease is held. The program ends when the
lease has been given up, or after 30 seconds."""
import fcntl
import os
import signal
import sys
import time

F_SETLEASE = getattr(fcntl, 'F_SETLEASE', 1024)
F_WRLCK = getattr(fcntl, 'F_WRLCK', 1)
F_UNLCK = getattr(fcntl, 'F_UNLCK', 2)

asked = False


def on_break(signum, frame):
    global asked
    asked = True


signal.signal(signal.SIGIO, on_break)
fd = os.open(sys.argv[1], os.O_RDWR)
fcntl.fcntl(fd, F_SETLEASE, F_WRLCK)
open(sys.argv[2], 'w').close()
deadline = time.time() + 30
while not asked and time.time() < deadline:
    time.sleep(0.05)
time.sleep(0.5)  # the opener waits meanwhile
fcntl.fcntl(fd, F_SETLEASE, F_UNLCK)
os.close(fd)
