// The gene interpreter's rules, inline so that pass A runs a construction
// event without a call: the effect of each opcode and one stretch of the
// program from pc.
#pragma once
#include <cstddef>
#include <cstdint>
#include "sim/context.h"

// What an opcode adds per link of its chain: `add` to the integer trait at
// byte `field` of the record, `level` to the level and `life` to life. 7
// adds 30 energy per child, 8 adds 30 life and 30 to its maximum, 9 to 12
// the base HP, ATK, DEF and AGI, 13 harvest, 14 poison tolerance; 8 to 14
// also a level. An opcode that leaves the traits alone adds 0 to the energy
// per child, and -0.0 to life, which leaves every value as it was, -0.0
// included. One trait per opcode, so the effect is three adds at most, with
// no jump on the opcode: which one comes next is as good as random, and a
// jump on it would be mispredicted most of the time.
struct GeneEffect {
    uint32_t field; // byte offset of an int32_t trait in Agent
    int32_t add, level;
    double life;
};
constexpr double GENE_KEEP = -0.0;
constexpr GeneEffect GENE_NO_EFFECT = {offsetof(Agent, msp), 0, 0, GENE_KEEP};
constexpr GeneEffect gene_effects[16] = {
    GENE_NO_EFFECT,
    GENE_NO_EFFECT,
    GENE_NO_EFFECT,
    GENE_NO_EFFECT,
    GENE_NO_EFFECT,
    GENE_NO_EFFECT,
    GENE_NO_EFFECT,
    {offsetof(Agent, msp), 30, 0, GENE_KEEP},                        // 7
    {offsetof(Agent, mlife), 30, 1, 30.0},                           // 8
    {offsetof(Agent, nst) + HP * sizeof(int32_t), 15, 1, GENE_KEEP}, // 9
    {offsetof(Agent, nst) + ATK * sizeof(int32_t), 7, 1, GENE_KEEP}, // 10
    {offsetof(Agent, nst) + DEF * sizeof(int32_t), 5, 1, GENE_KEEP}, // 11
    {offsetof(Agent, nst) + AGI * sizeof(int32_t), 2, 1, GENE_KEEP}, // 12
    {offsetof(Agent, col), 10, 1, GENE_KEEP},                        // 13
    {offsetof(Agent, poit), 1, 1, GENE_KEEP},                        // 14
    GENE_NO_EFFECT,
};
constexpr uint32_t ENDS_CONSTRUCTION = 1u << 0 | 1u << 1 | 1u << 15; // opcodes that set pc to 256

// Runs one stretch of a's gene program g from pc for step word `word`:
// branches (opcodes 5 and 6) pick one of the next two instructions and adapt
// their threshold, then the instruction reached applies its effect once per
// link of the chain. Touches a's pc, fatep, learn and traits and g's branch
// thresholds. The program counter and fate pointer are kept in registers:
// every store into the gene bytes may alias the record, and would otherwise
// reload them.
inline void run_gene_stretch(Agent& a, Genome& g, uint32_t word)
{
    uint32_t q = a.pc; // position of the current instruction
    uint32_t fatep = a.fatep;
    uint8_t b = g.gene[q];
    uint32_t pc = q + 1;
    int32_t c = 1;                           // chain count
    while ((b & 15) == 5 || (b & 15) == 6) { // branch
        int32_t p = b >> 4;
        const int32_t r = static_cast<int32_t>((g.fate[fatep & 15] ^ word) & 15u);
        fatep = (fatep + 1) & 15;
        const bool taken = r < p;
        p += taken ? int32_t(p < 15) : -int32_t(p > 0);
        g.gene[q] = static_cast<uint8_t>((b & 15) | (p << 4));
        a.learn++; // in the record's second line: touched only by a branch
        const uint32_t n = pc;
        pc = n + 2;
        if (n + 1 >= 256) {
            a.pc = static_cast<uint16_t>(pc);
            a.fatep = static_cast<uint8_t>(fatep);
            return;
        }
        c++;
        q = taken ? n + 1 : n;
        b = g.gene[q];
    }
    const uint32_t op = b & 15u;
    const GeneEffect& e = gene_effects[op];
    int32_t* trait = reinterpret_cast<int32_t*>(reinterpret_cast<char*>(&a) + e.field);
    *trait += e.add * c;
    a.level += e.level * c;
    a.life += e.life * static_cast<double>(c);
    a.pc = static_cast<uint16_t>((ENDS_CONSTRUCTION >> op) & 1u ? 256u : pc);
    a.fatep = static_cast<uint8_t>(fatep);
}
