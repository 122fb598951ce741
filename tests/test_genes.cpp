// The gene interpreter: one construction event at a time.
#include <gtest/gtest.h>
#include <cmath>
#include <cstring>
#include "sim/agent_rules.h"
#include "sim/sim.h"

namespace {

// A fresh child under construction with the newborn's traits and an
// all-zero genome; its fate byte at fatep is 0, so the fate nibble equals
// the low nibble of step_word.
Agent newborn()
{
    Agent a;
    std::memset(&a, 0, sizeof a);
    a.set = SET_ALIVE;
    a.state = STATE_BUILDING;
    set_newborn_traits(a);
    a.fatep = 3;
    return a;
}

} // namespace

TEST(Genes, AllZeroGenomeEndsAtOnceWithNoTraits)
{
    set_startup_defaults();
    ctx.step_word = 0x12345678;
    Agent a = newborn();
    Genome g{};
    Agent before = a;
    run_gene(a, g);
    EXPECT_EQ(g.gene[0], 0);
    EXPECT_EQ(a.pc, 256);
    a.pc = 0;
    EXPECT_EQ(std::memcmp(&a, &before, sizeof a), 0);
}

TEST(Genes, EachOpcodeAddsItsTraitOnce)
{
    struct Case {
        uint8_t op;
        int pc;
        double life, msp, col, poit;
        int mlife, hp, atk, def, agi, level;
    };
    const Case cases[] = {
        {0x00, 256, 400, 100, 100, 0, 400, 100, 50, 0, 0, 0}, {0xF1, 256, 400, 100, 100, 0, 400, 100, 50, 0, 0, 0},
        {0x0F, 256, 400, 100, 100, 0, 400, 100, 50, 0, 0, 0}, {0x02, 1, 400, 100, 100, 0, 400, 100, 50, 0, 0, 0},
        {0x34, 1, 400, 100, 100, 0, 400, 100, 50, 0, 0, 0},   {0x07, 1, 400, 130, 100, 0, 400, 100, 50, 0, 0, 0},
        {0x08, 1, 430, 100, 100, 0, 430, 100, 50, 0, 0, 1},   {0x09, 1, 400, 100, 100, 0, 400, 115, 50, 0, 0, 1},
        {0x0A, 1, 400, 100, 100, 0, 400, 100, 57, 0, 0, 1},   {0x0B, 1, 400, 100, 100, 0, 400, 100, 50, 5, 0, 1},
        {0x0C, 1, 400, 100, 100, 0, 400, 100, 50, 0, 2, 1},   {0x0D, 1, 400, 100, 110, 0, 400, 100, 50, 0, 0, 1},
        {0xAE, 1, 400, 100, 100, 1, 400, 100, 50, 0, 0, 1},
    };
    set_startup_defaults();
    for (const Case& k : cases) {
        Agent a = newborn();
        Genome g{};
        g.gene[0] = k.op;
        run_gene(a, g);
        SCOPED_TRACE(testing::Message() << "opcode byte " << int(k.op));
        EXPECT_EQ(a.pc, k.pc);
        EXPECT_EQ(a.life, k.life);
        EXPECT_EQ(a.msp, k.msp);
        EXPECT_EQ(a.col, k.col);
        EXPECT_EQ(a.poit, k.poit);
        EXPECT_EQ(a.mlife, k.mlife);
        EXPECT_EQ(a.nst[HP], k.hp);
        EXPECT_EQ(a.nst[ATK], k.atk);
        EXPECT_EQ(a.nst[DEF], k.def);
        EXPECT_EQ(a.nst[AGI], k.agi);
        EXPECT_EQ(a.level, k.level);
        EXPECT_EQ(a.learn, 0);
        EXPECT_EQ(a.fatep, 3);
        EXPECT_EQ(g.gene[0], k.op);
    }
}

TEST(Genes, LifeKeepsItsBitsEvenNegativeZeroWhenAnOpcodeLeavesItAlone)
{
    // Opcode 8 changes life; every other opcode leaves it, here -0.0 (as a
    // console edit may leave it), with its bits.
    set_startup_defaults();
    for (int op = 0; op < 16; op++) {
        if (op == 5 || op == 6 || op == 8) continue;
        Agent a = newborn();
        Genome g{};
        a.life = -0.0;
        g.gene[0] = static_cast<uint8_t>(op);
        run_gene(a, g);
        SCOPED_TRACE(testing::Message() << "opcode " << op);
        EXPECT_TRUE(a.life == 0.0 && std::signbit(a.life));
    }
}

TEST(Genes, WorkedBranchExample)
{
    struct Case {
        uint32_t nibble;
        uint8_t threshold_after;
        int hp, atk;
    };
    const Case cases[] = {
        {3, 0x95, 100, 64},  // taken: the alternative at 12, ATK + 14
        {12, 0x75, 130, 50}, // not taken: the alternative at 11, HP + 30
    };
    set_startup_defaults();
    for (const Case& k : cases) {
        ctx.step_word = 0xABCD0 | k.nibble;
        Agent a = newborn();
        Genome g{};
        g.gene[10] = 0x85;
        g.gene[11] = 0x09;
        g.gene[12] = 0x0A;
        g.gene[13] = 0x07;
        a.pc = 10;
        run_gene(a, g);
        SCOPED_TRACE(testing::Message() << "nibble " << k.nibble);
        EXPECT_EQ(g.gene[10], k.threshold_after);
        EXPECT_EQ(a.learn, 1);
        EXPECT_EQ(a.level, 2);
        EXPECT_EQ(a.nst[HP], k.hp);
        EXPECT_EQ(a.nst[ATK], k.atk);
        EXPECT_EQ(a.pc, 13);
        EXPECT_EQ(a.fatep, 4);
        EXPECT_EQ(a.msp, 100.0); // the byte at 13 is not run
    }
}

TEST(Genes, ChainOfBranchesCountsEachLink)
{
    // 0: branch p15 taken -> runs 2; 2: branch p0 never taken -> runs 3
    // (the first of the next pair); 3: LP with c = 3.
    set_startup_defaults();
    ctx.step_word = 0;
    Agent a = newborn();
    Genome g{};
    g.gene[0] = 0xF5;
    g.gene[1] = 0x09;
    g.gene[2] = 0x06;
    g.gene[3] = 0x08;
    g.gene[4] = 0x09;
    run_gene(a, g);
    EXPECT_EQ(g.gene[0], 0xF5); // taken at 15 stays 15
    EXPECT_EQ(g.gene[2], 0x06); // untaken at 0 stays 0
    EXPECT_EQ(a.learn, 2);
    EXPECT_EQ(a.life, 490.0);
    EXPECT_EQ(a.mlife, 490);
    EXPECT_EQ(a.level, 3);
    EXPECT_EQ(a.nst[HP], 100);
    EXPECT_EQ(a.pc, 5);
    EXPECT_EQ(a.fatep, 5);
}

TEST(Genes, BranchAtTheEndOfTheGenomeStillLearnsThenStops)
{
    struct Case {
        uint16_t at;
        uint16_t pc_after;
    };
    const Case cases[] = {{254, 257}, {255, 258}};
    set_startup_defaults();
    ctx.step_word = 3;
    for (const Case& k : cases) {
        Agent a = newborn();
        Genome g{};
        g.gene[255] = 0x09; // would be an alternative; must not run
        g.gene[k.at] = 0x85;
        a.pc = k.at;
        run_gene(a, g);
        SCOPED_TRACE(testing::Message() << "branch at " << k.at);
        EXPECT_EQ(a.pc, k.pc_after);
        EXPECT_EQ(g.gene[k.at], 0x95);
        EXPECT_EQ(a.learn, 1);
        EXPECT_EQ(a.fatep, 4);
        EXPECT_EQ(a.level, 0);
        EXPECT_EQ(a.nst[HP], 100);
    }
    // At 253 the pair 254, 255 still fits.
    Agent a = newborn();
    Genome g{};
    g.gene[253] = 0x85;
    g.gene[255] = 0x09;
    a.pc = 253;
    run_gene(a, g);
    EXPECT_EQ(a.pc, 256);
    EXPECT_EQ(a.nst[HP], 130);
}
