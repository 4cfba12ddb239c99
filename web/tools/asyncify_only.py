#!/usr/bin/env python3
"""The functions a model must have instrumented by Asyncify: every function
that can be on the stack when the model's one async import is called.

Reads the text form (wasm-dis) of the same model linked without Asyncify
and with function names, follows direct calls back from the import, and
takes an indirect call as able to reach any function in the table with the
same signature (calls through the JS invoke_* trampolines of setjmp reach
any function in the table). Writes a JSON list for -sASYNCIFY_ONLY=@file;
names are written as patterns with * for their escaped characters.

    asyncify_only.py MODEL.wat IMPORT OUT.json [NEVER...]

NEVER are patterns (fnmatch) of functions that are never on the stack when
the import is called, and whose indirect calls are therefore not followed:
the twin refuses to yield inside an interrupt handler, so its dispatch.
"""
import fnmatch
import json
import re
import sys

FUNC = re.compile(r'^ \(func \$(\S+)(.*)$')
IMPORT = re.compile(r'^ \(import "[^"]+" "[^"]+" \(func \$(\S+)')
TYPE = re.compile(r'^ \(type \$(\S+) \(func(.*)\)\)$')
CALL = re.compile(r'\(call \$([^\s()]+)')
INDIRECT = re.compile(r'\(call_indirect (?:\$\S+ )?\(type \$([^\s()]+)\)')
ELEM = re.compile(r'^ \(elem .*?\)(.*)\)$')


def signature(text):
    params = []
    for group in re.findall(r'\(param((?: \$\S+)? [^()]*)\)', text):
        words = group.split()
        params += [w for w in words if not w.startswith('$')]
    results = []
    for group in re.findall(r'\(result ([^()]*)\)', text):
        results += group.split()
    return ' '.join(params) + '->' + ' '.join(results)


def main(wat, root, out, *never):
    types, sig_of, calls, indirect, table, imports = {}, {}, {}, {}, set(), set()
    current = None
    with open(wat) as f:
        for line in f:
            m = TYPE.match(line)
            if m:
                types[m.group(1)] = signature(m.group(2))
                continue
            m = IMPORT.match(line)
            if m:
                imports.add(m.group(1))
                continue
            m = FUNC.match(line)
            if m:
                current = m.group(1)
                sig_of[current] = signature(m.group(2).split('(local')[0])
                calls[current] = set()
                indirect[current] = set()
                continue
            m = ELEM.match(line)
            if m:
                table.update(n.lstrip('$') for n in m.group(1).split())
                continue
            if current:
                calls[current].update(CALL.findall(line))
                indirect[current].update(types.get(t, t) for t in INDIRECT.findall(line))

    callers = {}
    for f, callees in calls.items():
        for c in callees:
            callers.setdefault(c, set()).add(f)
    invokers = {f for f, callees in calls.items() if any(c.startswith('invoke_') for c in callees)}

    needed, todo = set(), [root]
    while todo:
        f = todo.pop()
        found = set(callers.get(f, ()))
        if f in table:
            found |= {g for g, sigs in indirect.items() if sig_of.get(f) in sigs}
            found |= invokers
        for g in found - needed:
            if g not in imports and not any(fnmatch.fnmatchcase(g, p) for p in never):
                needed.add(g)
                todo.append(g)
    if not needed:
        sys.exit(f'{wat}: nothing calls {root}')
    patterns = sorted({re.sub(r'\\[0-9a-f]{2}', '*', n) for n in needed})
    with open(out, 'w') as f:
        json.dump(patterns, f, indent=0)
        f.write('\n')


if __name__ == '__main__':
    main(*sys.argv[1:])
