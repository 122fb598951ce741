"""Reads a lineage export's CSV table and Newick forest back and checks that
they are the same tree: DendroPy parses the Newick, the CSV is read as the
ALife phylogeny table, and every individual must have the same parent and a
branch length equal to its birth step less its parent's.

usage: phylogeny_check.py TABLE.csv TREES.nwk
Prints "N individuals R roots" and exits 0 when the two agree."""
import csv
import sys

import dendropy

table, trees = sys.argv[1], sys.argv[2]

rows = {}
with open(table, newline='') as f:
    reader = csv.DictReader(f)
    assert reader.fieldnames == ['id', 'ancestor_list', 'origin_time', 'record', 'epoch'], reader.fieldnames
    for r in reader:
        i = int(r['id'])
        assert i not in rows, f'id {i} twice'
        anc = r['ancestor_list']
        assert anc.startswith('[') and anc.endswith(']'), anc
        parent = None if anc == '[none]' else int(anc[1:-1])
        rows[i] = (parent, int(r['origin_time']), (int(r['record']), int(r['epoch'])))
assert len({pair for _, _, pair in rows.values()}) == len(rows), 'an (id, epoch) pair twice'
for i, (parent, t, _) in rows.items():
    if parent is not None:
        assert parent in rows, f'{i}: parent {parent} has no row'
        assert rows[parent][1] < t, f'{i}: born before its parent'

forest = dendropy.TreeList.get(path=trees, schema='newick', suppress_internal_node_taxa=False,
                               suppress_leaf_node_taxa=False)
seen = {}
for tree in forest:
    for node in tree.preorder_node_iter():
        label = node.taxon.label if node.taxon else node.label
        i = int(label)
        assert i not in seen, f'node {i} twice in the Newick'
        parent = node.parent_node
        plabel = None if parent is None else int(parent.taxon.label if parent.taxon else parent.label)
        seen[i] = (plabel, node.edge.length)
assert set(seen) == set(rows), f'{len(seen)} Newick nodes, {len(rows)} table rows'
for i, (parent, length) in seen.items():
    want_parent, t, _ = rows[i]
    assert parent == want_parent, f'{i}: Newick parent {parent}, table {want_parent}'
    if parent is not None:
        assert length == t - rows[parent][1], f'{i}: branch {length}, table {t - rows[parent][1]}'
roots = sum(1 for p, _, _ in rows.values() if p is None)
assert roots == len(forest), f'{roots} roots, {len(forest)} trees'
print(f'{len(rows)} individuals {roots} roots')
