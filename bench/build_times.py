#!/usr/bin/env python3
"""Figures of a build folder's steps, as Markdown tables.

    python3 bench/build_times.py BUILD_FOLDER [N]

From BUILD_FOLDER/.ninja_log (the last run of each step): the summed step
time by part of the tree and by kind of step, the N targets and the N
translation units that took longest (with the number of headers each read,
from ninja's dependency log) and the links. A step's time is its wall time:
on a loaded machine it is more than its CPU time."""
import sys, re, collections, subprocess, os
if len(sys.argv) < 2:
    sys.exit(__doc__)
build = sys.argv[1]
steps = {}
for line in open(os.path.join(build, '.ninja_log')):
    if line.startswith('#'): continue
    p = line.rstrip('\n').split('\t')
    if len(p) < 5: continue
    out = p[3]
    absb = os.path.abspath(build) + '/'
    if out.startswith(absb): out = out[len(absb):]
    steps[out] = (int(p[0]), int(p[1]))
def kind(out):
    if out.endswith('.gch'): return 'pch'
    if out.endswith('.o'): return 'compile'
    if out.endswith('.a'): return 'archive'
    if '/bin/' in out or out.startswith('bin/'): return 'link'
    return 'other'
def part(out):
    if out.startswith('fuzz/') or out.startswith('tests/fuzz/'): return 'fuzz targets'
    if out.startswith('tests/'):
        m = re.search(r'CMakeFiles/([^/]+)\.dir/', out)
        t = m.group(1) if m else out
        if 'tsan' in t or 'asan' in t or 'sanitized' in t: return 'sanitizer copies of tests'
        return 'tests'
    if out.startswith('bench/'): return 'benchmarks'
    if out.startswith(('src/', 'provider/', 'tools/', 'samples/', 'bin/', 'generated/', 'kernel-headers')): return 'src, tools, samples'
    return 'other'
total = sum(e - s for s, e in steps.values())
wall = max(e for s, e in steps.values()) - min(s for s, e in steps.values())
print(f'{len(steps)} steps, summed step time {total/1000:.0f} s ({total/60000:.0f} min), wall {wall/1000:.0f} s\n')
byp = collections.Counter(); byk = collections.Counter(); nk = collections.Counter()
for out, (s, e) in steps.items():
    byp[part(out)] += e - s; byk[kind(out)] += e - s; nk[kind(out)] += 1
print('| part | summed step time | share |\n| --- | --- | --- |')
for k, v in byp.most_common(): print(f'| {k} | {v/1000:.0f} s | {100*v/total:.1f} % |')
print('\n| kind of step | steps | summed step time |\n| --- | --- | --- |')
for k, v in byk.most_common(): print(f'| {k} | {nk[k]} | {v/1000:.0f} s |')
byt = collections.Counter()
for out, (s, e) in steps.items():
    m = re.search(r'CMakeFiles/([^/]+)\.dir/', out)
    byt[m.group(1) if m else os.path.basename(out)] += e - s
N = int(sys.argv[2]) if len(sys.argv) > 2 else 20
print(f'\n| target (compiles and link) | summed step time |\n| --- | --- |')
for t, v in byt.most_common(N): print(f'| `{t}` | {v/1000:.0f} s |')
tus = sorted(((e - s, out) for out, (s, e) in steps.items() if kind(out) in ('compile', 'pch')), reverse=True)[:N]
print(f'\n| translation unit | time | headers read |\n| --- | --- | --- |')
for t, out in tus:
    try:
        d = subprocess.run(['ninja', '-C', build, '-t', 'deps', out], capture_output=True, text=True).stdout
        deps = [l.strip() for l in d.split('\n')[1:] if l.strip()]
        hdr = [x for x in deps if not x.endswith(('.cpp', '.cc', '.cxx'))]
        boost = sum('boost/' in x for x in hdr); vk = sum('vulkan/' in x for x in hdr)
        info = f'{len(hdr)} ({boost} boost, {vk} Vulkan)'
    except Exception as ex:
        info = '?'
    name = re.sub(r'.*CMakeFiles/([^/]+)\.dir/', r'\1: ', out)
    print(f'| {name} | {t/1000:.1f} s | {info} |')
links = sorted(((e - s, out) for out, (s, e) in steps.items() if kind(out) == 'link'), reverse=True)
tests = [l for l, o in links if o.startswith('tests/bin/')]
print(f'\nlinks: {len(links)}, summed {sum(l for l, _ in links)/1000:.0f} s; of test programs '
      f'{len(tests)}, summed {sum(tests)/1000:.0f} s; slowest:')
for l, out in links[:8]: print(f'- {os.path.basename(out)} {l/1000:.1f} s')
