"""Reads a lineage export's CSV table and Newick forest back and checks that
they are the same tree: DendroPy and Biopython each parse the Newick (nodes
labelled "i" and the table's id), the CSV is read as the ALife phylogeny
table, and every individual must have the same parent and a branch length
equal to its birth step less its parent's.

usage: phylogeny_check.py TABLE.csv TREES.nwk
Prints "N individuals R roots" and exits 0 when the two agree."""
import csv
import sys

import dendropy
from Bio import Phylo

table, trees = sys.argv[1], sys.argv[2]

rows = {}
with open(table, newline='') as f:
    reader = csv.DictReader(f)
    assert reader.fieldnames == ['id', 'ancestor_list', 'origin_time', 'destruction_time', 'record', 'epoch',
                                 'founder_line', 'generation', 'alive'], reader.fieldnames
    for r in reader:
        i = int(r['id'])
        assert i not in rows, f'id {i} twice'
        anc = r['ancestor_list']
        assert anc.startswith('[') and anc.endswith(']'), anc
        # "[none]" is the older spelling of a root's empty list
        parent = None if anc in ('[]', '[none]') else int(anc[1:-1])
        # a death step, when logged, is no earlier than the birth, and only the dead have one
        d = r['destruction_time']
        assert d == '' or (int(d) >= int(r['origin_time']) and r['alive'] == '0'), f'{i}: destruction_time {d!r}'
        rows[i] = (parent, int(r['origin_time']), (int(r['record']), int(r['epoch'])))
assert len({pair for _, _, pair in rows.values()}) == len(rows), 'an (id, epoch) pair twice'
for i, (parent, t, _) in rows.items():
    if parent is not None:
        assert parent in rows, f'{i}: parent {parent} has no row'
        assert rows[parent][1] < t, f'{i}: born before its parent'


def check_newick(name, nodes, trees):
    """nodes: (label, parent label or None, branch length) of every node."""
    seen = {}
    for label, plabel, length in nodes:
        assert label and label.startswith('i'), f'{name}: label {label!r}'
        i = int(label[1:])
        assert i not in seen, f'{name}: node {i} twice'
        seen[i] = (None if plabel is None else int(plabel[1:]), length)
    assert set(seen) == set(rows), f'{name}: {len(seen)} Newick nodes, {len(rows)} table rows'
    for i, (parent, length) in seen.items():
        want_parent, t, _ = rows[i]
        assert parent == want_parent, f'{name}: {i}: Newick parent {parent}, table {want_parent}'
        if parent is not None:
            assert length == t - rows[parent][1], f'{name}: {i}: branch {length}, table {t - rows[parent][1]}'
    roots = sum(1 for p, _, _ in rows.values() if p is None)
    assert roots == trees, f'{name}: {roots} roots, {trees} trees'
    return roots


def dendropy_label(node):
    return node.taxon.label if node.taxon else node.label


forest = dendropy.TreeList.get(path=trees, schema='newick', suppress_internal_node_taxa=False,
                               suppress_leaf_node_taxa=False, preserve_underscores=True)
check_newick('DendroPy', [(dendropy_label(n), dendropy_label(n.parent_node) if n.parent_node else None,
                           n.edge.length) for t in forest for n in t.preorder_node_iter()], len(forest))

bio_nodes, bio_trees = [], 0
for tree in Phylo.parse(trees, 'newick'):
    bio_trees += 1
    stack = [(tree.root, None)]
    while stack:
        clade, parent = stack.pop()
        bio_nodes.append((clade.name, parent, clade.branch_length))
        stack.extend((c, clade.name) for c in clade.clades)
if rows or bio_trees > 1 or bio_nodes != [(None, None, None)]:  # ';' is one empty clade there
    roots = check_newick('Biopython', bio_nodes, bio_trees)
else:
    roots = 0
print(f'{len(rows)} individuals {roots} roots')
