#!/usr/bin/python3
"""Flash and RAM use of a chip image, per module, from its linker map.

Reads the GNU ld map (-Wl,-Map=...) and adds up every input section the
linker placed in an allocated output section: flash is text (code, constants,
vector table, exception index, init arrays) plus data (initial values copied
to RAM); RAM is data plus bss. Each input object is put into a module group:
the program's own sources, Core, the chip platform layer, the start-up code,
or the C/compiler run-time libraries.

  size_report.py IMAGE.map [--limit BYTES] [--symbols N] [--objects]

Exits with status 1 when text + data exceeds --limit, so the build stops
before an oversized image is flashed.
"""

import argparse
import io
import os
import re
import sys

# Output sections the image occupies. .data is in flash (initial values)
# and in RAM; .bss and the heap/stack reserve only in RAM.
TEXT_SECTIONS = {'.isr_vector', '.text', '.rodata', '.ARM.extab', '.ARM',
                 '.preinit_array', '.init_array', '.fini_array'}
DATA_SECTIONS = {'.data'}
BSS_SECTIONS = {'.bss'}

# Input section line: " .text.name  0xADDR  0xSIZE  file", where a long
# section name puts address, size and file on the next line.
INPUT_RE = re.compile(r'^ (\S+)\s+0x([0-9a-f]+)\s+0x([0-9a-f]+)\s+(.+)$')
INPUT_NAME_RE = re.compile(r'^ (\S+)$')
INPUT_CONT_RE = re.compile(r'^\s+0x([0-9a-f]+)\s+0x([0-9a-f]+)\s+(.+)$')
OUTPUT_RE = re.compile(r'^(\.\S+|\S+)(\s+0x[0-9a-f]+\s+0x[0-9a-f]+.*)?$')
FILL_RE = re.compile(r'^ \*fill\*\s+0x([0-9a-f]+)\s+0x([0-9a-f]+)')
PADDING = '(alignment padding)'


def object_name(path):
    """'lib.a(member.o)' -> ('lib.a', 'member.o'); 'dir/x.cpp.obj' -> (None, path)."""
    m = re.match(r'^(.*)\((.*)\)$', path)
    if m:
        return m.group(1), m.group(2)
    return None, path


def module_group(path):
    if path == PADDING:
        return 'padding'
    lib, member = object_name(path)
    if lib is not None:
        base = os.path.basename(lib)
        if base.startswith('libplatform'):
            return 'platform'
        if base.startswith('libgcc'):
            return 'libgcc'
        if base.startswith(('libc', 'libg', 'libnosys', 'libm', 'libstdc++', 'libsupc++')):
            return 'libc'
        return base
    base = os.path.basename(path)
    if base.startswith(('crt', 'crti', 'crtn')) and base.endswith('.o'):
        return 'crt'
    if '/Core/Startup/' in path or base.startswith('system_stm32'):
        return 'startup'
    if '/Core/Src/' in path:
        return 'core'
    if 'linker stubs' in path:
        return 'crt'
    return 'program'


def short_name(path):
    lib, member = object_name(path)
    if lib is not None:
        return '%s(%s)' % (os.path.basename(lib), member)
    # Object paths are build-relative (CMakeFiles/x.dir/<source>.obj): keep the source part.
    m = re.search(r'\.dir/(.*)\.(?:obj|o)$', path)
    return m.group(1) if m else os.path.basename(path)


def parse_map(text):
    """Yields (output_section, input_section, size, object_path)."""
    lines = text.splitlines()
    try:
        start = next(i for i, l in enumerate(lines) if l.startswith('Linker script and memory map'))
    except StopIteration:
        raise SystemExit('not a GNU ld map file')
    out = None
    pending = None
    for line in lines[start + 1:]:
        if not line.strip():
            continue
        if line.startswith('/DISCARD/') or line.startswith('OUTPUT('):
            out = None
            continue
        if pending is not None:
            m = INPUT_CONT_RE.match(line)
            name, pending = pending, None
            if m:
                if out is not None:
                    yield out, name, int(m.group(2), 16), m.group(3).strip()
                continue
        if not line.startswith(' '):
            m = OUTPUT_RE.match(line)
            if m:
                out = m.group(1)
            continue
        m = FILL_RE.match(line)
        if m:
            if out is not None:
                yield out, '*fill*', int(m.group(2), 16), PADDING
            continue
        if line.startswith(' *') or line.startswith('  '):
            continue  # patterns, symbols and assignments
        m = INPUT_RE.match(line)
        if m:
            if out is not None:
                yield out, m.group(1), int(m.group(3), 16), m.group(4).strip()
            continue
        m = INPUT_NAME_RE.match(line)
        if m:
            pending = m.group(1)


def symbol_of(input_section):
    """'.text.Motor_Init' -> 'Motor_Init'; '.rodata.str1.1' stays as it is."""
    for prefix in ('.text.', '.rodata.', '.data.', '.bss.'):
        if input_section.startswith(prefix):
            return input_section[len(prefix):]
    return input_section


def demangle_all(names):
    """Demangles through c++filt when it is there; names unchanged otherwise."""
    import shutil
    import subprocess
    tool = shutil.which('arm-none-eabi-c++filt') or shutil.which('c++filt')
    if not tool or not names:
        return {n: n for n in names}
    res = subprocess.run([tool], input='\n'.join(names), capture_output=True, text=True)
    out = res.stdout.splitlines()
    if res.returncode != 0 or len(out) != len(names):
        return {n: n for n in names}
    return dict(zip(names, out))


GROUP_ORDER = ['program', 'core', 'platform', 'startup', 'libc', 'libgcc', 'crt', 'padding']


def report(map_path, limit, n_symbols, show_objects, out=sys.stdout):
    with open(map_path, encoding='utf-8', errors='replace') as f:
        entries = list(parse_map(f.read()))
    per_obj = {}
    per_sym = {}
    for osec, isec, size, obj in entries:
        if osec in TEXT_SECTIONS:
            kind = 0
        elif osec in DATA_SECTIONS:
            kind = 1
        elif osec in BSS_SECTIONS:
            kind = 2
        else:
            continue
        if size == 0:
            continue
        row = per_obj.setdefault(obj, [0, 0, 0])
        row[kind] += size
        if kind != 2 and obj != PADDING:
            key = (symbol_of(isec), short_name(obj))
            per_sym[key] = per_sym.get(key, 0) + size

    groups = {}
    for obj, (t, d, b) in per_obj.items():
        g = groups.setdefault(module_group(obj), [0, 0, 0])
        g[0] += t
        g[1] += d
        g[2] += b
    total = [sum(r[i] for r in per_obj.values()) for i in range(3)]
    flash = total[0] + total[1]

    image = os.path.splitext(os.path.basename(map_path))[0]
    w = out.write
    budget = ' of %d bytes (%.1f%%, %d left)' % (limit, 100.0 * flash / limit, limit - flash) if limit else ' bytes'
    w('%s: flash %d%s, RAM %d bytes (without the heap and stack reserve)\n'
      % (image, flash, budget, total[1] + total[2]))
    w('  %-40s %7s %6s %6s %7s\n' % ('module', 'text', 'data', 'bss', 'flash'))
    order = GROUP_ORDER + sorted(g for g in groups if g not in GROUP_ORDER)
    for g in order:
        if g not in groups:
            continue
        t, d, b = groups[g]
        w('  %-40s %7d %6d %6d %7d\n' % ('[' + g + ']', t, d, b, t + d))
        objs = sorted((o for o in per_obj if module_group(o) == g),
                      key=lambda o: -(per_obj[o][0] + per_obj[o][1]))
        if g == 'padding':
            continue
        if show_objects or g in ('program', 'core', 'platform', 'startup'):
            for o in objs:
                t, d, b = per_obj[o]
                w('    %-38s %7d %6d %6d %7d\n' % (short_name(o), t, d, b, t + d))
        else:
            # Library groups: name the members that cost something, in one line.
            big = ['%s %d' % (os.path.basename(object_name(o)[1]), per_obj[o][0] + per_obj[o][1])
                   for o in objs if per_obj[o][0] + per_obj[o][1] >= 64]
            line = '   '
            for item in big:
                if len(line) + len(item) > 96:
                    w(line.rstrip(',') + '\n')
                    line = '   '
                line += ' ' + item + ','
            if big:
                w(line.rstrip(',') + '\n')
    w('  %-40s %7d %6d %6d %7d\n' % ('total', total[0], total[1], total[2], flash))

    if n_symbols:
        top = sorted(per_sym.items(), key=lambda kv: -kv[1])[:n_symbols]
        names = demangle_all([k[0] for k, _ in top])
        w('  largest flash items:\n')
        for (sym, obj), size in top:
            w('    %6d  %s  [%s]\n' % (size, names.get(sym, sym), obj))

    if limit and flash > limit:
        w('%s: flash %d bytes exceeds the budget of %d bytes by %d\n'
          % (image, flash, limit, flash - limit))
        return 1
    return 0


def main():
    ap = argparse.ArgumentParser(description=__doc__.split('\n')[0])
    ap.add_argument('map')
    ap.add_argument('--limit', type=int, default=0, help='flash budget in bytes (0: no check)')
    ap.add_argument('--symbols', type=int, default=0, help='list the N largest flash items')
    ap.add_argument('--objects', action='store_true', help='list library members one per line')
    args = ap.parse_args()
    text = io.StringIO()
    status = report(args.map, args.limit, args.symbols, args.objects, text)
    try:
        sys.stdout.write(text.getvalue())
        sys.stdout.flush()
    except BrokenPipeError:  # a pager or head that stopped reading
        pass
    sys.exit(status)


if __name__ == '__main__':
    main()
