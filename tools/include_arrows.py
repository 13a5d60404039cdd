#!/usr/bin/env python3
# The include arrows between the units of src/ (a folder, or a top-level file
# by its stem), and the arrows that climb back up: A -> B where B reaches A
# again through other arrows. Usage: tools/include_arrows.py [src]
import os, re, sys, collections
root = sys.argv[1] if len(sys.argv) > 1 else 'src'
inc = re.compile(r'^\s*#\s*include\s+"([^"]+)"')
def unit(rel):
    parts = rel.split('/')
    return parts[0] if len(parts) > 1 else os.path.splitext(parts[0])[0]
edges = collections.defaultdict(set)  # (a,b) -> files
for d, _, files in os.walk(root):
    for f in files:
        if not f.endswith(('.cpp', '.hpp', '.h')): continue
        p = os.path.join(d, f); rel = os.path.relpath(p, root)
        a = unit(rel)
        for line in open(p, errors='replace'):
            m = inc.match(line)
            if not m: continue
            t = os.path.normpath(os.path.join(os.path.dirname(rel), m.group(1)))
            if not os.path.exists(os.path.join(root, t)): t = m.group(1)
            if not os.path.exists(os.path.join(root, t)): continue
            b = unit(t)
            if a != b: edges[(a, b)].add(f'{rel} -> {t}')
graph = collections.defaultdict(set)
for a, b in edges: graph[a].add(b)
def reaches(s, goal):
    seen, st = set(), [s]
    while st:
        n = st.pop()
        if n == goal: return True
        if n in seen: continue
        seen.add(n); st.extend(graph[n])
    return False
print('arrows:', len(edges))
for (a, b) in sorted(edges): print(f'  {a} -> {b} ({len(edges[(a,b)])})')
back = [(a, b) for (a, b) in sorted(edges) if reaches(b, a)]
print('arrows in a cycle:', len(back))
for a, b in back:
    print(f'  {a} -> {b}:'); [print('     ', x) for x in sorted(edges[(a, b)])]
