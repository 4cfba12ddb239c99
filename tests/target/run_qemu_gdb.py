#!/usr/bin/env python3
"""Starts an image in QEMU (halted, gdb stub on a free port, deterministic
instruction-count time) and runs one check of gdb_checks.py against it.

usage: run_qemu_gdb.py ELF PROGRAM CHECK [--timeout S]
"""
import argparse
import os
import socket
import subprocess
import sys
import time

HERE = os.path.dirname(os.path.abspath(__file__))


def free_port():
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("elf")
    ap.add_argument("program")
    ap.add_argument("check")
    ap.add_argument("--timeout", type=float, default=120)
    ap.add_argument("--gdb-script", default=os.path.join(HERE, "gdb_checks.py"))
    ap.add_argument("--call", default="run_check")
    a = ap.parse_args()

    port = free_port()
    qemu = subprocess.Popen(
        ["qemu-system-arm", "-M", "netduinoplus2", "-nographic", "-monitor", "none", "-serial", "null",
         "-icount", "shift=0", "-kernel", a.elf, "-S", "-gdb", "tcp:127.0.0.1:%d" % port],
        stdin=subprocess.DEVNULL)
    try:
        # Wait for the stub to listen.
        for _ in range(100):
            try:
                socket.create_connection(("127.0.0.1", port), timeout=0.1).close()
                break
            except OSError:
                time.sleep(0.05)
        gdb = ["gdb-multiarch", "-q", "-nx", "--batch", a.elf, "-x", a.gdb_script,
               "-ex", "python %s(%r, %r, %d)" % (a.call, a.check, a.program, port)]
        try:
            r = subprocess.run(gdb, timeout=a.timeout, stdin=subprocess.DEVNULL)
        except subprocess.TimeoutExpired:
            print("FAIL %s %s: no result within %.0f s" % (a.program, a.check, a.timeout))
            return 1
        return r.returncode
    finally:
        qemu.kill()
        qemu.wait()


if __name__ == "__main__":
    sys.exit(main())
