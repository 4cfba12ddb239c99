#!/usr/bin/env python3
"""Worst-case main-stack depth of a chip image.

Frames come from the compiler's call-graph output (-fcallgraph-info=su,
"N bytes (static)") and, for library code without it, from the function
prologues in the disassembly (push / vpush / sub sp). Call edges come from
the disassembly (bl, and b/b.w into another function = tail call).

Worst case = deepest path from Reset_Handler, plus one nested interrupt per
pre-emption level (TIM10 at 5, then EXTI at 4, then SysTick/DMA/DAC at 0),
each with its handler's deepest path and an extended (floating-point)
exception frame of 26 words plus 4 bytes of alignment.

Exits 1 when the total exceeds --limit, or when the graph has recursion,
indirect calls or dynamic frames that make the figure unknown.
"""
import argparse
import glob
import os
import re
import subprocess
import sys

EXCEPTION_FRAME = 26 * 4 + 4
LEVELS = [
    ("TIM10 sample (5)", ["TIM1_UP_TIM10_IRQHandler"]),
    ("EXTI edges (4)", ["EXTI2_IRQHandler", "EXTI9_5_IRQHandler"]),
    ("SysTick/DMA/DAC (0)", ["SysTick_Handler", "DMA2_Stream3_IRQHandler", "DMA2_Stream6_IRQHandler",
                             "TIM6_DAC_IRQHandler"]),
]

# Indirect calls of the C library whose targets are known: the formatted
# output's string writer. The start-up constructors are read from .init_array.
KNOWN_INDIRECT = {"_printf_common": ["__ssputs_r"], "_printf_i": ["__ssputs_r"]}
COND = ("eq", "ne", "cs", "cc", "hs", "lo", "mi", "pl", "vs", "vc", "hi", "ls", "ge", "lt", "gt", "le")

FUNC_RE = re.compile(r"^([0-9a-f]+) <([^>]+)>:$")
INSN_RE = re.compile(r"^\s*([0-9a-f]+):\s+(?:[0-9a-f]{4} ?){1,2}\s+(\S+)\s*(.*)$")


def parse_disassembly(objdump, elf):
    out = subprocess.run([objdump, "-d", "--no-show-raw-insn", elf], check=True, capture_output=True,
                         text=True).stdout
    funcs = {}  # name -> dict(addr, insns)
    cur = None
    for line in out.splitlines():
        m = FUNC_RE.match(line)
        if m:
            cur = {"addr": int(m.group(1), 16), "insns": []}
            funcs[m.group(2)] = cur
            continue
        if cur is None:
            continue
        m = re.match(r"^\s*([0-9a-f]+):\s+(\S+)\s*(.*)$", line)
        if m:
            cur["insns"].append((int(m.group(1), 16), m.group(2), m.group(3)))
    return funcs


def reg_count(reglist):
    n = 0
    for part in reglist.strip("{} ").split(","):
        part = part.strip()
        if not part:
            continue
        if "-" in part:
            a, b = part.split("-")
            n += int(b[1:]) - int(a[1:]) + 1
        else:
            n += 1
    return n


def prologue_frame(insns):
    """Bytes the prologue takes: pushes and stack subtractions before the first branch."""
    frame = 0
    for _, op, args in insns[:12]:
        op = op.split(".")[0]
        if op == "push" or (op == "stmdb" and args.startswith("sp!")):
            frame += 4 * reg_count(args[args.index("{"):])
        elif op == "vpush":
            regs = args[args.index("{"):]
            size = 8 if "d" in regs else 4
            frame += size * reg_count(regs)
        elif op in ("sub", "subw") and args.replace(" ", "").startswith("sp,"):
            m = re.search(r"#(\d+)", args)
            if m:
                frame += int(m.group(1))
        elif op.startswith("b") and op not in ("bic", "bfi", "bfc"):
            break
    return frame


def ci_frames(ci_dir):
    """Static frame sizes of the compiled functions, by symbol name."""
    frames, dynamic = {}, set()
    for path in glob.glob(os.path.join(ci_dir, "**", "*.ci"), recursive=True):
        with open(path, errors="replace") as f:
            for m in re.finditer(r'node: \{ title: "([^"]+)" label: "[^"]*\\n(\d+) bytes \(([^)]*)\)"', f.read()):
                name, size, kind = m.group(1), int(m.group(2)), m.group(3)
                frames[name] = max(frames.get(name, 0), size)
                if "dynamic" in kind and "bounded" not in kind:
                    dynamic.add(name)
    return frames, dynamic


def build_graph(funcs):
    starts = {f["addr"]: name for name, f in funcs.items()}
    edges, indirect = {}, set()
    for name, f in funcs.items():
        targets = set()
        for _, op, args in f["insns"]:
            base = op.split(".")[0]
            m = re.match(r"([0-9a-f]+) <([^>+]+)>", args)
            if base in ("bl", "blx") and m:
                targets.add(m.group(2))
            elif base == "blx":
                indirect.add(name)
            elif (base == "b" or (base[:1] == "b" and base[1:] in COND)) and m:
                t = int(m.group(1), 16)
                if t in starts and starts[t] != name:
                    targets.add(starts[t])  # tail call
        edges[name] = targets
    return edges, indirect


def deepest(root, frame_of, edges):
    """(depth, path) of the deepest call chain from root; raises on recursion."""
    memo, active = {}, set()

    def walk(n):
        if n in memo:
            return memo[n]
        if n in active:
            raise RuntimeError("recursion through " + n)
        active.add(n)
        best = (0, [])
        for t in edges.get(n, ()):
            best = max(best, walk(t), key=lambda x: x[0])
        active.discard(n)
        memo[n] = (frame_of(n) + best[0], [n] + best[1])
        return memo[n]

    return walk(root)


def init_array_targets(objdump, elf, funcs):
    out = subprocess.run([objdump, "-s", "-j", ".init_array", elf], capture_output=True, text=True).stdout
    starts = {f["addr"]: name for name, f in funcs.items()}
    targets = []
    for line in out.splitlines():
        m = re.match(r"^ [0-9a-f]+ ((?:[0-9a-f]{8} ?)+)", line)
        if m:
            for word in m.group(1).split():
                a = int.from_bytes(bytes.fromhex(word), "little") & ~1
                if a in starts:
                    targets.append(starts[a])
    return targets


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--objdump", default="arm-none-eabi-objdump")
    ap.add_argument("--elf", required=True)
    ap.add_argument("--ci-dir", required=True)
    ap.add_argument("--image", default="")
    ap.add_argument("--limit", type=lambda s: int(s, 0), default=0x400)
    ap.add_argument("--exclude-edge", action="append", default=[], metavar="CALLER:CALLEE",
                    help="leave out a call known not to happen (for what-if figures)")
    a = ap.parse_args()

    funcs = parse_disassembly(a.objdump, a.elf)
    ci, dynamic = ci_frames(a.ci_dir)
    edges, indirect = build_graph(funcs)
    for e in a.exclude_edge:
        caller, callee = e.split(":")
        edges.get(caller, set()).discard(callee)
    known = dict(KNOWN_INDIRECT, __libc_init_array=init_array_targets(a.objdump, a.elf, funcs))
    for name, targets in known.items():
        if name in indirect:
            indirect.discard(name)
            edges[name] |= set(targets)

    def frame_of(n):
        f = funcs.get(n)
        dis = prologue_frame(f["insns"]) if f else 0
        return max(dis, ci.get(n, 0))

    problems = []
    try:
        depth, path = deepest("Reset_Handler", frame_of, edges)
    except RuntimeError as e:
        print("FAIL", e)
        return 1
    reach = set()

    def collect(n):
        if n in reach:
            return
        reach.add(n)
        for t in edges.get(n, ()):
            collect(t)

    collect("Reset_Handler")
    print("%s: main loop %d bytes: %s" % (a.image, depth, " > ".join(path)))
    total = depth
    for label, handlers in LEVELS:
        present = [h for h in handlers if h in funcs and h != "Default_Handler"]
        worst = (0, [])
        for h in present:
            collect(h)
            worst = max(worst, deepest(h, frame_of, edges), key=lambda x: x[0])
        if not present:
            continue
        total += EXCEPTION_FRAME + worst[0]
        print("  + %-20s %4d bytes (frame %d + %d): %s" % (label, EXCEPTION_FRAME + worst[0], EXCEPTION_FRAME,
                                                           worst[0], " > ".join(worst[1])))
    for n in sorted(reach & indirect):
        problems.append("indirect call in " + n)
    for n in sorted(reach & dynamic):
        problems.append("dynamic frame in " + n)
    print("  = worst case %d bytes of 0x%x reserved" % (total, a.limit))
    for p in problems:
        print("  ! " + p)
    if total > a.limit:
        print("FAIL worst-case stack exceeds the reserve")
        return 1
    return 1 if problems else 0


if __name__ == "__main__":
    sys.exit(main())
