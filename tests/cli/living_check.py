"""Checks the genotype table, the lineage table's alive column, the tree of
the living and the run record's tree measures against an independent
reading of a snapshot of the same world and the full lineage table.

usage: living_check.py SNAPSHOT GENOTYPES.csv FULL.csv LIVING.csv RECORD.json
Prints what it checked and exits 0 when everything agrees."""
import csv
import json
import struct
import sys

snap, genotypes, full, living, record = sys.argv[1:6]

# The snapshot: the records each cell names in each role, then the records.
roles = {}  # record -> settled?
agents, cur = {}, None
for line in open(snap):
    w = line.split()
    if not w:
        continue
    if w[0] == 'cell':
        s, m = w.index('s'), w.index('m')
        for r in w[s + 1:s + 5]:
            roles[int(r)] = True
        for r in w[m + 1:m + 5]:
            roles[int(r)] = False
    elif w[0] == 'agent':
        cur = agents.setdefault(int(w[1]), {'fate': '', 'gene': ''})
    elif cur is None:
        continue
    elif w[0] == 'id':
        cur['key'] = (int(w[1]), int(w[3]))
    elif w[0] == 'gn':
        cur['gn'], cur['set'] = int(w[1]), int(w[3], 16)
    elif w[0] in ('msp', 'col', 'poit'):
        cur[w[0]] = struct.unpack('<d', struct.pack('<II', int(w[1], 16), int(w[2], 16)))[0]
    elif w[0] == 'level':
        cur['mlife'] = int(w[5])
    elif w[0] == 'nst':
        cur['nst'] = [int(x) for x in w[1:5]]
    elif w[0] == 'fate':
        cur['fate'] = ''.join(w[2:])
    elif w[0] == 'gene':
        cur['gene'] += ''.join(w[2:])

alive = {r: roles[r] for r in sorted(roles) if agents[r]['set'] & 0x10000000}
assert alive, 'no living agent in the snapshot'

# Genotypes: group by genome, carriers in record order.
groups = {}
for r, settled in alive.items():
    a = agents[r]
    groups.setdefault(a['fate'] + a['gene'], []).append((r, settled))
want = []
for genome, carriers in groups.items():
    ag = [agents[r] for r, _ in carriers]
    st = [agents[r] for r, s in carriers if s]
    means = []
    for get in (lambda a: a['nst'][0], lambda a: a['nst'][1], lambda a: a['nst'][2], lambda a: a['nst'][3],
                lambda a: a['mlife'], lambda a: a['col'], lambda a: a['poit'], lambda a: a['msp']):
        total = 0.0
        for a in st:
            total += get(a)
        means.append(total / len(st) if st else None)
    want.append((-len(carriers), carriers[0][0], len(st), len(carriers) - len(st),
                 sorted({(a['set'] >> 24) & 15 for a in ag}), sorted({a['set'] & 0xFFFFFF for a in ag}),
                 min(a['gn'] for a in ag), max(a['gn'] for a in ag), means, genome))
want.sort(key=lambda k: (k[0], k[1]))
rows = list(csv.DictReader(open(genotypes, newline='')))
assert len(rows) == len(want), f'{len(rows)} genotype rows, {len(want)} genomes'
for rank, (row, k) in enumerate(zip(rows, want), 1):
    got = (int(row['rank']), int(row['count']), int(row['settled']), int(row['mobile']),
           [int(x) for x in row['founder_lines'].split()], [int(x) for x in row['species'].split()],
           int(row['generation_min']), int(row['generation_max']),
           [float(row[c]) if row[c] else None for c in ('hp', 'atk', 'def', 'agi', 'life', 'harvest', 'poison',
                                                         'child_cost')], row['genome'])
    exp = (rank, -k[0], k[2], k[3], k[4], k[5], k[6], k[7], k[8], k[9])
    assert got == exp, f'genotype {rank}: {got[:8]} / {exp[:8]}'

# The full table: alive is exactly the living that the log holds.
table = {}
for r in csv.DictReader(open(full, newline='')):
    anc = r['ancestor_list']
    table[int(r['id'])] = ((int(r['record']), int(r['epoch'])), None if anc in ('[]', '[none]') else int(anc[1:-1]),
                           r['alive'] == '1', r['founder_line'], r['generation'])
living_keys = {agents[r]['key']: agents[r] for r in alive}
by_key = {v[0]: i for i, v in table.items()}
for i, (key, _, is_alive, line, gen) in table.items():
    assert is_alive == (key in living_keys), f'{key}: alive {is_alive}'
    if is_alive:
        a = living_keys[key]
        assert (line, gen) == (str((a['set'] >> 24) & 15), str(a['gn'])), f'{key}: line {line} generation {gen}'

# The tree of the living, built from the full table: the ancestors of the
# living (one not in the log is a root), unbranched ancestors left out.
parent_of = {key: (table[p][0] if p is not None else None) for key, p, *_ in table.values()}
for key in living_keys:
    parent_of.setdefault(key, None)
kept, kids = set(), {}
for key in living_keys:
    k = key
    while k is not None and k not in kept:
        kept.add(k)
        p = parent_of[k]
        if p is not None:
            kids.setdefault(p, set()).add(k)
        k = p
shown = {k for k in kept if parent_of[k] is None or k in living_keys or len(kids.get(k, ())) >= 2}


def up(k):
    p = parent_of[k]
    while p is not None and p not in shown:
        p = parent_of[p]
    return p


want_tree = {k: up(k) for k in shown}
got_rows = {int(r['id']): r for r in csv.DictReader(open(living, newline=''))}
got_key = {i: (int(r['record']), int(r['epoch'])) for i, r in got_rows.items()}
got_tree = {}
for i, r in got_rows.items():
    anc = r['ancestor_list']
    got_tree[got_key[i]] = None if anc == '[]' else got_key[int(anc[1:-1])]
    assert (r['alive'] == '1') == (got_key[i] in living_keys), f'{got_key[i]}: alive in the living tree'
assert got_tree == want_tree, f'living tree: {len(got_tree)} nodes, want {len(want_tree)}'

# The record's measures of that tree.
diversity = sum(k[1] - p[1] for k, p in want_tree.items() if p is not None)
roots = [k for k, p in want_tree.items() if p is None]
s = json.load(open(record))['summary']
assert s['phylogenetic_diversity_steps'] == diversity, f"diversity {s['phylogenetic_diversity_steps']}, {diversity}"
if len(roots) == 1:
    a = roots[0]
    below = [k for k, p in want_tree.items() if p == a]
    if a not in living_keys and len(below) == 1:
        a = below[0]
    assert s['common_ancestor_step'] == a[1], f"ancestor step {s['common_ancestor_step']}, {a[1]}"
    gen = table[by_key[a]][4] if a in by_key else str(living_keys[a]['gn'])
    assert str(s['common_ancestor_generation']) == gen, f"ancestor generation {s['common_ancestor_generation']}, {gen}"
else:
    assert s['common_ancestor_step'] is None, 'a common ancestor of several roots'
print(f'{len(alive)} living {len(rows)} genotypes {len(want_tree)} living-tree nodes {len(roots)} roots '
      f'diversity {diversity}')
