// The gene interpreter: one construction event of a mobile agent.
#include "sim/gene_rules.h"
#include "sim/sim.h"

void run_gene(Agent& a, Genome& g) { run_gene_stretch(a, g, ctx.step_word); }
