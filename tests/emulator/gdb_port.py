#!/usr/bin/env python3
"""board_emulator --gdb against gdb-multiarch and against the raw protocol.

usage: gdb_port.py BOARD_EMULATOR ELF          (a program's image)
       gdb_port.py --fault BOARD_EMULATOR ELF  (an image that faults at once)

Program image:
1. gdb in batch mode: break at main, continue, next, stepi, a breakpoint in
   the encoder interrupt while button 1 turns the motor, backtrace through
   the exception frame, variables, a RAM write, a core register, a
   breakpoint in code that already ran (translated before it was set), kill.
2. The run's virtual time ends while gdb waits in continue: exit reply.
3. Raw packets: Ctrl-C while running, then detach.
Faulting image: gdb sees SIGSEGV at the instruction with the reason on its
console, reads the system registers (msp, control), and the next continue
ends the run.
"""
import re
import socket
import subprocess
import sys
import time

TIMEOUT = 120


def free_port():
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


def start(emulator, elf, seconds, extra=()):
    port = free_port()
    proc = subprocess.Popen([emulator, "--image", elf, "--time", str(seconds), "--gdb", str(port), *extra],
                            stdout=subprocess.PIPE, stderr=subprocess.STDOUT, text=True)
    for _ in range(200):
        try:
            socket.create_connection(("127.0.0.1", port), timeout=0.1).close()  # a probe it must shrug off
            return proc, port
        except OSError:
            time.sleep(0.05)
    proc.kill()
    raise SystemExit("FAIL: board_emulator does not listen on %d" % port)


def gdb(elf, port, commands):
    args = ["gdb-multiarch", "-q", "-nx", "-batch", elf, "-ex", "set pagination off",
            "-ex", "target remote 127.0.0.1:%d" % port]
    for c in commands:
        args += ["-ex", c]
    return subprocess.run(args, stdin=subprocess.DEVNULL, stdout=subprocess.PIPE, stderr=subprocess.STDOUT, text=True,
                          timeout=TIMEOUT).stdout


failures = []


def expect(what, text, pattern):
    if not re.search(pattern, text, re.M):
        failures.append("%s: no match for %r" % (what, pattern))


def finish(proc, what):
    out, _ = proc.communicate(timeout=TIMEOUT)
    if proc.returncode != 0:
        failures.append("%s: board_emulator exited %d:\n%s" % (what, proc.returncode, out))
    return out


def session(emulator, elf):
    proc, port = start(emulator, elf, 10, ["--press", "1@0.1"])
    out = gdb(elf, port, [
        "break main", "continue", "next",
        "stepi", "print/x $pc",
        "break EXTI9_5_IRQHandler", "continue", "backtrace",
        "print kProp", "set var kProp = 2.5", "print kProp",
        "print/x *(unsigned *)0xE000ED00",  # CPUID
        "print $fpscr",
        "delete", "break HAL_IncTick", "continue",  # code that ran many times before the breakpoint
        "kill"])
    finish(proc, "session")
    print(out)
    for pattern in [r"^Breakpoint 1, main \(\)",
                    r"^\d+\s+SystemClock_Config\(\);",            # next: over HAL_Init
                    r"^\$1 = 0x8[0-9a-f]+",
                    r"^Breakpoint 2(\.\d)?, EXTI9_5_IRQHandler \(\)",
                    r"<signal handler called>",                   # unwound through the exception frame
                    r"^#\d+ .*main \(\)",
                    r"^\$2 = 4$", r"^\$3 = 2.5$",
                    r"^\$4 = 0x410fc241$",
                    r"^\$5 = ",
                    r"^Breakpoint 3, HAL_IncTick \(\)",
                    r"\[Inferior 1 \(Remote target\) killed\]"]:
        expect("session", out, pattern)


def time_ends(emulator, elf):
    proc, port = start(emulator, elf, 0.05)
    out = gdb(elf, port, ["continue"])
    finish(proc, "time ends")
    expect("time ends", out, r"\[Inferior 1 \(Remote target\) exited normally\]")


def packet(payload):
    return b"$%s#%02x" % (payload, sum(payload) & 0xFF)


def reply(sock):
    data = b""
    while not re.search(rb"\$([^#]*)#..", data):
        chunk = sock.recv(4096)
        if not chunk:
            raise EOFError("connection closed")
        data += chunk
    return re.search(rb"\$([^#]*)#..", data).group(1)


def interrupt_and_detach(emulator, elf):
    proc, port = start(emulator, elf, 30)
    with socket.create_connection(("127.0.0.1", port), timeout=TIMEOUT) as s:
        s.sendall(packet(b"c"))
        time.sleep(0.3)
        s.sendall(b"\x03")
        stop = reply(s)
        if not stop.startswith(b"T02"):
            failures.append("Ctrl-C: stop reply %r" % stop)
        s.sendall(packet(b"D"))
        if reply(s) != b"OK":
            failures.append("detach: no OK")
    out = finish(proc, "Ctrl-C")
    m = re.search(r"([\d.]+) s virtual time", out)
    if not m or not 0 < float(m.group(1)) < 30:
        failures.append("Ctrl-C: the run did not stop early:\n" + out)


def fault(emulator, elf):
    proc, port = start(emulator, elf, 1)
    out = gdb(elf, port, ["continue", "print/x $pc", "print/x $msp", "print $control", "continue"])
    out += proc.communicate(timeout=TIMEOUT)[0]
    print(out)
    if proc.returncode != 1:
        failures.append("fault: board_emulator exited %d" % proc.returncode)
    for pattern in [r"board_emulator: UsageFault UNDEFINSTR", r"received signal SIGSEGV",
                    r"^\$1 = 0x800000c$", r"^\$2 = 0x20002000$", r"^\$3 = 0$", r"terminated with signal SIGSEGV"]:
        expect("fault", out, pattern)


def main():
    if sys.argv[1] == "--fault":
        fault(sys.argv[2], sys.argv[3])
    else:
        emulator, elf = sys.argv[1], sys.argv[2]
        session(emulator, elf)
        time_ends(emulator, elf)
        interrupt_and_detach(emulator, elf)
    for f in failures:
        print("FAIL", f)
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
