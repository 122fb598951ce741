// The gene interpreter: one construction event of a mobile agent.
#include "sim/sim.h"

// What each opcode adds per link of its chain: 7 energy per child, 8 life
// and its maximum, 9 to 12 the base HP, ATK, DEF and AGI, 13 harvest, 14
// poison tolerance; 8 to 14 also a level. Life, a double, gets -0.0 from an
// opcode that leaves it alone, which leaves every value as it was, -0.0
// included; the integer traits get 0.
struct GeneEffect {
    int32_t msp;
    double life;
    int32_t col, poit, mlife, level, nst[4];
};
constexpr double KEEP = -0.0;
constexpr GeneEffect NO_EFFECT = {0, KEEP, 0, 0, 0, 0, {0, 0, 0, 0}};
constexpr GeneEffect gene_effects[16] = {
    NO_EFFECT,
    NO_EFFECT,
    NO_EFFECT,
    NO_EFFECT,
    NO_EFFECT,
    NO_EFFECT,
    NO_EFFECT,
    {30, KEEP, 0, 0, 0, 0, {0, 0, 0, 0}}, // 7
    {0, 30.0, 0, 0, 30, 1, {0, 0, 0, 0}}, // 8
    {0, KEEP, 0, 0, 0, 1, {15, 0, 0, 0}}, // 9
    {0, KEEP, 0, 0, 0, 1, {0, 7, 0, 0}},  // 10
    {0, KEEP, 0, 0, 0, 1, {0, 0, 5, 0}},  // 11
    {0, KEEP, 0, 0, 0, 1, {0, 0, 0, 2}},  // 12
    {0, KEEP, 10, 0, 0, 1, {0, 0, 0, 0}}, // 13
    {0, KEEP, 0, 1, 0, 1, {0, 0, 0, 0}},  // 14
    NO_EFFECT,
};
constexpr uint32_t ENDS_CONSTRUCTION = 1u << 0 | 1u << 1 | 1u << 15; // opcodes that set pc to 256

// The opcodes other than the branches apply their effect from the table
// above instead of through a switch: which opcode comes next is as good as
// random, and an indirect jump on it would be mispredicted most of the time.
void run_gene(Agent& a, Genome& g)
{
    const uint32_t word = ctx.step_word;
    uint32_t q = a.pc; // position of the current instruction
    uint8_t b = g.gene[q];
    a.pc = static_cast<uint16_t>(q + 1);
    int32_t c = 1;                           // chain count
    while ((b & 15) == 5 || (b & 15) == 6) { // branch
        int32_t p = b >> 4;
        int32_t r = static_cast<int32_t>((g.fate[a.fatep & 15] ^ word) & 15u);
        a.fatep = (a.fatep + 1) & 15;
        bool taken = r < p;
        if (taken && p < 15) p++;
        else if (!taken && p > 0) p--;
        g.gene[q] = static_cast<uint8_t>((g.gene[q] & 15) | (p << 4));
        a.learn++;
        uint32_t n = a.pc;
        a.pc = static_cast<uint16_t>(n + 2);
        if (n + 1 >= 256) return;
        c++;
        q = taken ? n + 1 : n;
        b = g.gene[q];
    }
    const uint32_t op = b & 15u;
    const GeneEffect& e = gene_effects[op];
    a.msp += e.msp * c;
    a.life += e.life * static_cast<double>(c);
    a.col += e.col * c;
    a.poit += e.poit * c;
    a.mlife += e.mlife * c;
    a.level += e.level * c;
    for (int i = 0; i < 4; i++) a.nst[i] += e.nst[i] * c;
    if ((ENDS_CONSTRUCTION >> op) & 1u) a.pc = 256;
}
