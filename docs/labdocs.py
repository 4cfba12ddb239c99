#!/usr/bin/python3
"""Runs the twin commands the lab sheets show, and checks the numbers they quote.

    labdocs.py figures BUILD_DIR OUT_DIR   run every command in OUT_DIR, keep the pictures
    labdocs.py check BUILD_DIR             run them in a scratch folder and compare each
                                           quoted number with what the runs give
    labdocs.py lab-target MAKEFILE MAP     every tool the sheets call is built by
                                           `make lab`; MAP has "<file name> <target>" lines

A command is a line of a ```sh block that starts with build/host/twin/. A
quoted number carries its name in a comment right after it, for example
94<!-- step.output -->; the number must equal the measured value rounded to
as many decimals as the sheet shows.
"""
import csv
import glob
import json
import os
import re
import shutil
import subprocess
import sys
import tempfile

DOCS = os.path.dirname(os.path.abspath(__file__))
# The lab guide: its front page, the sheets and the answer key. The reference
# pages beside them (chip.md, twin.md, ...) show commands to adapt, not to run.
SHEETS = sorted(p for p in glob.glob(os.path.join(DOCS, '*.md'))
                if re.match(r'(README|lab\d.*|answer-key)\.md$', os.path.basename(p)))
TOOL_PREFIX = 'build/host/twin/'
PICTURES = ('.png', '.gif', '.svg')
QUOTE = re.compile(r'([-−+]?\d+(?:\.\d+)?)\s*<!--\s*([a-z0-9_.]+)\s*-->')
IMAGE = re.compile(r'!\[[^\]]*\]\(figures/([^)\s]+)\)')


def commands(text):
    out, inside = [], False
    for line in text.splitlines():
        if line.startswith('```'):
            inside = line.strip() == '```sh'
        elif inside and line.startswith(TOOL_PREFIX):
            out.append(line.strip())
    return out


def run_all(build_dir, work_dir):
    tools = os.path.join(os.path.abspath(build_dir), 'twin') + '/'
    for sheet in SHEETS:
        with open(sheet, encoding='utf-8') as f:
            for cmd in commands(f.read()):
                r = subprocess.run(['sh', '-c', tools + cmd[len(TOOL_PREFIX):]], cwd=work_dir,
                                   stdin=subprocess.DEVNULL, capture_output=True, text=True)
                if r.returncode != 0:
                    sys.exit(f'{os.path.basename(sheet)}: "{cmd}" failed ({r.returncode}):\n{r.stderr}')


# --- what the runs say --------------------------------------------------------

def trace(work, name):
    with open(os.path.join(work, name), newline='') as f:
        rows = list(csv.DictReader(f))
    return [{k: float(v) for k, v in r.items()} for r in rows]


def mean(values):
    values = list(values)
    if not values:
        raise ValueError('no samples')
    return sum(values) / len(values)


def rms_about_mean(values):
    m = mean(values)
    return mean((v - m) ** 2 for v in values) ** 0.5


def levels(rows, reference):
    """(start_s, rows) of each stretch of passes at the given reference."""
    out, cur = [], None
    for r in rows:
        if r['reference_rpm'] == reference:
            if cur is None:
                cur = (r['time_ms'] / 1000.0, [])
                out.append(cur)
            cur[1].append(r)
        else:
            cur = None
    return out


def settled(rows, reference, seconds):
    """The passes of the last `seconds` of the (last) level at `reference`."""
    level = levels(rows, reference)[-1][1]
    end = level[-1]['time_ms']
    return [r for r in level if r['time_ms'] > end - seconds * 1000.0]


def late_swing(level, start):
    """Early and late RMS of the output in a 50 rpm level, as the sheet tells
    the student to judge it by eye: 0.3-1.3 s and 1.9-2.9 s after the step."""
    def part(a, b):
        return rms_about_mean([r['output_rpm'] for r in level if a <= r['time_ms'] / 1000.0 - start < b])
    return part(0.3, 1.3), part(1.9, 2.9)


def period(level, start):
    """Mean period of the output's swing 1.3-2.9 s into a level, from its
    upward crossings of the mean."""
    part = [r for r in level if 1.3 <= r['time_ms'] / 1000.0 - start < 2.9]
    m = mean(r['output_rpm'] for r in part)
    ups = [b['time_ms'] / 1000.0 for a, b in zip(part, part[1:]) if a['output_rpm'] < m <= b['output_rpm']]
    return (ups[-1] - ups[0]) / (len(ups) - 1)


def curve_at(curve, duty):
    """Output speed at a duty, interpolated linearly in the static curve."""
    duty = min(max(duty, curve[0][0]), curve[-1][0])
    for (d0, y0), (d1, y1) in zip(curve, curve[1:]):
        if d0 <= duty <= d1:
            return y0 + (y1 - y0) * (duty - d0) / (d1 - d0)
    return curve[-1][1]


def curve_slope(curve, duty):
    """rpm per % duty of the curve's segment that holds the duty."""
    for (d0, y0), (d1, y1) in zip(curve, curve[1:]):
        if d0 <= duty <= d1:
            return (y1 - y0) / (d1 - d0)
    raise ValueError(f'duty {duty} outside the curve')


def curve_duty(curve, speed):
    """The duty at which the curve reaches a speed."""
    for (d0, y0), (d1, y1) in zip(curve, curve[1:]):
        if y0 <= speed <= y1 and y1 > y0:
            return d0 + (d1 - d0) * (speed - y0) / (y1 - y0)
    raise ValueError(f'speed {speed} outside the curve')


def p_control_point(curve, gain, reference):
    """Where duty = gain x (reference - output) meets the curve."""
    lo, hi = 0.0, float(reference)
    for _ in range(60):
        y = 0.5 * (lo + hi)
        if curve_at(curve, gain * (reference - y)) > y:
            lo = y
        else:
            hi = y
    return 0.5 * (lo + hi)


def measure(work):
    v = {}
    # Open loop: the staircase of references and the loaded run.
    stairs = trace(work, 'lab1-staircase.csv')
    for ref in (20, 40, 60, 80, 100, 120):
        last = settled(stairs, ref, 2.0)
        v[f'open.out{ref}'] = mean(r['output_rpm'] for r in last)
        v[f'open.duty{ref}'] = 100.0 * mean(r['fin_duty'] for r in last)
    low = trace(work, 'lab1-low.csv')
    for ref in range(2, 16, 2):
        last = settled(low, ref, 2.0)
        v[f'open.out{ref}'] = mean(r['output_rpm'] for r in last)
        v[f'open.duty{ref}'] = 100.0 * mean(r['fin_duty'] for r in last)
    v['open.loaded40'] = mean(r['output_rpm'] for r in settled(trace(work, 'lab1-load.csv'), 40, 2.0))

    # P control: the step and the square wave.
    step_run = trace(work, 'lab2-step.csv')
    v['step.peak'] = max(r['output_rpm'] for r in step_run)
    step = settled(step_run, 100, 3.0)
    v['step.output'] = mean(r['output_rpm'] for r in step)
    v['step.error'] = mean(r['error_rpm'] for r in step)
    v['step.u'] = mean(r['controller_output'] for r in step)
    with open(os.path.join(work, 'lab2-static.txt')) as f:
        static = f.read()
    m = re.search(r'output ([-\d.]+) rpm at ([-\d.]+) % duty', static)
    v['step.predicted'], v['step.predicted_duty'] = float(m.group(1)), float(m.group(2))
    # The graphical solution for other gains and references, from the printed
    # curve, as a student would read it off the figure.
    curve = [(float(d), float(y)) for d, y in re.findall(r'^\s*([\d.]+)\s+([-\d.]+)\s*$', static, re.M)]
    for gain, ref in ((2, 100), (8, 100), (4, 120), (4, 140)):
        y = p_control_point(curve, gain, ref)
        v[f'key.k{gain}_r{ref}.output'] = y
        v[f'key.k{gain}_r{ref}.error'] = ref - y
    v['key.slope_step'] = curve_slope(curve, v['step.predicted_duty'])
    v['key.duty60'] = curve_duty(curve, 60.0)
    v['key.slope60'] = curve_slope(curve, v['key.duty60'])
    v['key.loopgain_step'] = 4.0 * v['key.slope_step']
    v['key.loopgain60'] = 4.0 * v['key.slope60']
    stop = [r for r in trace(work, 'lab2-stop.csv') if r['time_ms'] > 8000.0]
    v['stop.min'] = min(r['output_rpm'] for r in stop)
    v['stop.max'] = max(r['output_rpm'] for r in stop)
    v['stop.saturated_pct'] = 100.0 * mean(abs(r['controller_output']) >= 100.0 for r in stop)
    for loop, ref in (('closed', 100), ('open', 40)):
        rows = trace(work, f'lab2-load-{loop}.csv')
        before = [r for r in rows if 3000.0 < r['time_ms'] <= 5000.0 and r['reference_rpm'] == ref]
        after = settled(rows, ref, 2.0)
        v[f'load.{loop}_before'] = mean(r['output_rpm'] for r in before)
        v[f'load.{loop}_after'] = mean(r['output_rpm'] for r in after)
        v[f'load.{loop}_drop'] = v[f'load.{loop}_before'] - v[f'load.{loop}_after']
    square = [r for r in trace(work, 'lab2-square.csv') if r['time_ms'] > 3000.0]
    v['square.min'] = min(r['output_rpm'] for r in square)
    v['square.max'] = max(r['output_rpm'] for r in square)
    v['square.rms_error'] = mean(r['error_rpm'] ** 2 for r in square) ** 0.5

    # Ultimate gain by hand: the first 50 rpm level that keeps swinging.
    hand = trace(work, 'lab3-by-hand.csv')
    for start, level in levels(hand, 50):
        if level[-1]['time_ms'] / 1000.0 - start < 2.9:
            continue  # a level cut short by the end of the run
        early, late = late_swing(level, start)
        if late >= 2.0 and late >= 0.5 * early:
            v['hand.ku'] = level[0]['kprop']
            v['hand.tu'] = period(level, start)
            break
    v['hand.start'] = hand[0]['kprop']
    for i, (start, _) in enumerate(levels(hand, 0)[1:4], 1):
        v[f'hand.zero{i}'] = start
    v['hand.lowest'] = min(r['kprop'] for r in hand)

    v['nodisplay.highest'] = max(r['kprop'] for r in trace(work, 'lab3-no-display.csv'))

    with open(os.path.join(work, 'lab3-zn.json')) as f:
        zn = json.load(f)
    v['zn.ku'], v['zn.tu'] = zn['ku'], zn['tu_s']
    v['zn.ku_duty_per_rpm'] = 0.75 * zn['ku']
    with open(os.path.join(work, 'lab3-zn-no-display.json')) as f:
        zn_nd = json.load(f)
    v['zn_nd.ku'], v['zn_nd.tu'] = zn_nd['ku'], zn_nd['tu_s']
    for row in zn['table']:
        rule = re.sub(r'[^a-z]+', '_', row['rule'].lower())
        for key in ('kp', 'ti_s', 'td_s', 'kp_duty_per_rpm'):
            v[f'zn.{rule}.{key}'] = row[key]
    step = zn['p_rule_step']
    for key in ('overshoot_pct', 'settling_s', 'steady_error_rpm', 'final_rpm'):
        v[f'zn.step.{key}'] = step[key]

    # From the table to a controller: relay autotuning and the trials.
    with open(os.path.join(work, 'lab4-trial.json')) as f:
        trial = json.load(f)
    for key in ('ku', 'ku_duty_per_rpm', 'tu_s'):
        v[f'trial.zn.{key}'] = trial['ultimate'][key]
    for key in ('ku', 'ku_duty_per_rpm', 'tu_s', 'a_rpm', 'bias_pct', 'amplitude_pct', 'hysteresis_rpm'):
        v[f'trial.relay.{key}'] = trial['relay'][key]
    for row in trial['trials']:
        name = re.sub(r'[^a-z]+', '_', row['controller'].lower()).strip('_')
        for key in ('kp_duty_per_rpm', 'ti_s', 'td_s', 'overshoot_pct', 'rise_s', 'settling_s', 'steady_error_rpm'):
            v[f'trial.{name}.{key}'] = row[key]
        for key, value in row.get('load', {}).items():
            v[f'trial.{name}.load.{key}'] = value
    # The relay with other settings: how much its estimate moves.
    for file, prefix in (('lab4-relay-h0.json', 'relay_h0'), ('lab4-relay-d10.json', 'relay_d10')):
        with open(os.path.join(work, file)) as f:
            relay = json.load(f)['relay']
        for key in ('ku', 'tu_s', 'a_rpm', 'bias_pct'):
            v[f'{prefix}.{key}'] = relay[key]
    return v


# --- the two modes --------------------------------------------------------------

def check(build_dir):
    work = tempfile.mkdtemp(prefix='labdocs-')
    try:
        run_all(build_dir, work)
        values = measure(work)
        made = set(os.listdir(work))
        problems, quoted = [], 0
        for sheet in SHEETS:
            name = os.path.basename(sheet)
            with open(sheet, encoding='utf-8') as f:
                text = f.read()
            for picture in IMAGE.findall(text):
                if picture not in made:
                    problems.append(f'{name}: figures/{picture} is made by none of the commands')
            for shown, key in QUOTE.findall(text):
                quoted += 1
                number = shown.replace('−', '-').lstrip('+')
                if key not in values:
                    problems.append(f'{name}: {key} is not a figure the runs give')
                    continue
                decimals = len(number.split('.')[1]) if '.' in number else 0
                expected = f'{values[key]:.{decimals}f}'
                if expected.startswith('-') and float(expected) == 0.0:
                    expected = expected[1:]
                if expected != number:
                    problems.append(f'{name}: {key} says {shown}, the twin gives {expected}')
        if quoted == 0:
            problems.append('no quoted numbers found')
        for p in problems:
            print(p)
        if problems:
            return 1
        print(f'{quoted} quoted numbers agree with the twin')
        return 0
    finally:
        shutil.rmtree(work)


def figures(build_dir, out_dir):
    os.makedirs(out_dir, exist_ok=True)
    work = tempfile.mkdtemp(prefix='labdocs-')
    try:
        run_all(build_dir, work)
        for f in sorted(os.listdir(work)):
            if f.endswith(PICTURES):
                shutil.copyfile(os.path.join(work, f), os.path.join(out_dir, f))
                print(os.path.join(out_dir, f))
    finally:
        shutil.rmtree(work)
    return 0


def makefile_list(makefile, name):
    """The words of a `NAME = ...` assignment, with its continuation lines."""
    with open(makefile, encoding='utf-8') as f:
        text = f.read().replace('\\\n', ' ')
    m = re.search(rf'^{name}\s*:?=(.*)$', text, re.M)
    return m.group(1).split() if m else None


def lab_target(makefile, tool_map):
    built = makefile_list(makefile, 'LAB_TARGETS')
    if built is None:
        print(f'{makefile}: no LAB_TARGETS list')
        return 1
    with open(makefile, encoding='utf-8') as f:
        if not re.search(r'^lab:.*\n(\t.*\n)*\t.*--target \$\(LAB_TARGETS\)', f.read(), re.M):
            print(f'{makefile}: the lab target does not build $(LAB_TARGETS)')
            return 1
    with open(tool_map, encoding='utf-8') as f:
        targets = dict(line.split() for line in f if line.strip())
    problems = []
    for sheet in SHEETS:
        with open(sheet, encoding='utf-8') as f:
            calls = commands(f.read())
        for cmd in calls:
            tool = cmd[len(TOOL_PREFIX):].split()[0]
            if tool not in targets:
                problems.append(f'{os.path.basename(sheet)}: {TOOL_PREFIX}{tool} is no twin tool')
            elif targets[tool] not in built:
                problems.append(f'{os.path.basename(sheet)}: {TOOL_PREFIX}{tool} needs {targets[tool]} in LAB_TARGETS')
    for p in sorted(set(problems)):
        print(p)
    return 1 if problems else 0


if __name__ == '__main__':
    if len(sys.argv) == 4 and sys.argv[1] == 'lab-target':
        sys.exit(lab_target(sys.argv[2], sys.argv[3]))
    if len(sys.argv) == 3 and sys.argv[1] == 'check':
        sys.exit(check(sys.argv[2]))
    if len(sys.argv) == 4 and sys.argv[1] == 'figures':
        sys.exit(figures(sys.argv[2], sys.argv[3]))
    sys.exit(__doc__)
