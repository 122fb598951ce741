"""Morvane's world from Python: build, step, read, save.

    import morvane
    w = morvane.World(seed=0x25e5c131)        # 160 x 80 cells, step 0
    w.step(20000, threads=4)                   # the runner's 20,000 steps
    table = w.stats()                          # the statistics table
    picture = w.layer("identity")              # H x W x 3 uint8
    w.save("day1.world")

The worlds are the headless runner's and the window's: the same seed, size
and steps give the same world, snapshot for snapshot, on any thread count.

One world per process. The simulation keeps one world, as the program
does. World(...) and World.load(path) replace it, and so do the console
commands that rebuild it (seed, reset, world load); a World made before
then raises WorldReplaced instead of reading the new world. A World whose
own console command rebuilt the world follows it.

Arrays are copies. Every array a World returns (stats, layer, cells,
places, agents, lineage) is a new NumPy array, taken at the moment of the
call: the world's records change in place at every step and are given back
to the system when a world of another size replaces them, so a view into
them would show another moment, another world or freed memory. Reading the
statistics table or a layer of a 1024 x 1024 world takes milliseconds.

Jupyter shows a World as its identity layer (one pixel per cell) and the
statistics table as a table.

Nothing here runs config/init.txt: a World is the runner's world without
--script, whatever directory the notebook runs in.
"""

from ._core import SIZE_MAX, SIZE_MIN, THREADS_MAX, World, WorldReplaced

__all__ = ["World", "WorldReplaced", "StatsTable", "THREADS_MAX", "SIZE_MIN", "SIZE_MAX"]

_stats_class = None


def _stats_table_class():
    # Made on first use, so that importing morvane does not import NumPy.
    global _stats_class
    if _stats_class is None:
        import numpy

        class StatsTable(numpy.ndarray):
            """The statistics table: a NumPy record array, one row per sample.

            The columns are those of `stats save FILE.csv`: step, interval,
            settled, mobile, births, deaths, fights, moves_in, line_0 ..
            line_15, species, the means over the living settled agents
            (NaN where none lives; max_generation is then -1), then the
            diversity (genotypes, the Shannon and Gini-Simpson indices over
            genotypes, species and founder lines, the dominant genotype's
            share and line; NaN, or -1 for the counts, where nobody lives)
            and the trait spreads sd_* (NaN where no settled agent lives).
            Jupyter shows it as a table.
            """

            def _repr_html_(self):
                names = self.dtype.names or ()
                if self.ndim != 1 or not names:
                    return None
                rows = self if len(self) <= 20 else numpy.concatenate([self[:10], self[-10:]])
                head = "".join("<th>%s</th>" % n for n in names)
                body = []
                for i, r in enumerate(rows):
                    if len(self) > 20 and i == 10:
                        body.append("<tr><td colspan=%d>... %d rows ...</td></tr>" % (len(names), len(self) - 20))
                    cells = []
                    for n in names:
                        v = r[n]
                        cells.append("<td>%s</td>" % ("" if isinstance(v, float) and v != v else
                                                      ("%.4f" % v if isinstance(v, numpy.floating) else v)))
                    body.append("<tr>%s</tr>" % "".join(cells))
                return ("<table><thead><tr>%s</tr></thead><tbody>%s</tbody></table><p>%d samples</p>"
                        % (head, "".join(body), len(self)))

        StatsTable.__module__ = __name__
        StatsTable.__qualname__ = "StatsTable"
        _stats_class = StatsTable
    return _stats_class


def _stats(self, pandas=False):
    """The statistics table: a copy, one row per sample (see StatsTable).

    With pandas=True, a pandas DataFrame of the same columns instead
    (ImportError when pandas is not installed).
    """
    table = self._stats()
    if pandas:
        import pandas as pd

        return pd.DataFrame.from_records(table)
    return table.view(_stats_table_class())


World.stats = _stats
World.__module__ = __name__
WorldReplaced.__module__ = __name__


def __getattr__(name):
    if name == "StatsTable":
        return _stats_table_class()
    raise AttributeError("module 'morvane' has no attribute %r" % name)
