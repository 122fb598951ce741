// The lineage log written as a phylogeny: a small log spread over the worker
// slots gives exactly the expected table and Newick forest; a line of descent
// of a million births is written without recursion; failures leave the old
// file alone.
#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "files/phylogeny.h"
#include "one_cell_world.h"
#include "sim/sim.h"
#include "workers/workers.h"

namespace fs = std::filesystem;

#define HEADER "id,ancestor_list,origin_time,destruction_time,record,epoch,founder_line,generation,alive\n"

namespace {

Agent identity(uint32_t id, uint32_t epoch)
{
    Agent a;
    std::memset(&a, 0, sizeof a);
    a.id = id;
    a.epoch = epoch;
    return a;
}

// Logs the birth of (child, child_epoch) to (parent, parent_epoch) in slot.
void birth(int slot, uint32_t child, uint32_t child_epoch, uint32_t parent, uint32_t parent_epoch)
{
    lineage_append(&worker_slots[slot], identity(child, child_epoch), identity(parent, parent_epoch));
}

std::string read_all(const fs::path& p)
{
    std::ifstream in(p, std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

struct PhylogenyTest : ::testing::Test {
    fs::path dir;
    void SetUp() override
    {
        char tmpl[] = "/tmp/morvane-phylo-XXXXXX";
        dir = mkdtemp(tmpl);
        lineage_erase();
    }
    void TearDown() override
    {
        lineage_erase();
        fs::remove_all(dir);
    }
    std::string save(const char* name, int32_t* err = nullptr, PhylogenyCounts* n = nullptr, bool living = false)
    {
        int32_t e = lineage_save((dir / name).c_str(), living, n);
        if (err) *err = e;
        return read_all(dir / name);
    }
};

} // namespace

TEST_F(PhylogenyTest, ALogOverSeveralSlotsGivesOneTableAndForest)
{
    // Founder 5 (epoch 0) has children 9@10 and 7@12; 9@10 has 3@20, logged
    // on another slot, and was logged twice (a replayed run). 4@30 descends
    // from 8@2, born before recording began; record 9 is reused at epoch 40.
    birth(2, 3, 20, 9, 10);
    birth(0, 9, 10, 5, 0);
    birth(1, 7, 12, 5, 0);
    birth(3, 4, 30, 8, 2);
    birth(0, 9, 40, 7, 12);
    birth(1, 9, 10, 5, 0);
    PhylogenyCounts n = {};
    int32_t err = -1;
    EXPECT_EQ(save("t.csv", &err, &n), HEADER "0,[],0,,5,0,,0,0\n"
                                              "1,[],2,,8,2,,,0\n"
                                              "2,[0],10,,9,10,,1,0\n"
                                              "3,[0],12,,7,12,,1,0\n"
                                              "4,[2],20,,3,20,,2,0\n"
                                              "5,[1],30,,4,30,,,0\n"
                                              "6,[3],40,,9,40,,2,0\n");
    EXPECT_EQ(err, 0);
    EXPECT_EQ(n.individuals, 7u);
    EXPECT_EQ(n.roots, 2u);
    EXPECT_EQ(save("t.nwk", &err), "((i4:10)i2:10,(i6:28)i3:12)i0;\n(i5:28)i1;\n");
    EXPECT_EQ(err, 0);
    EXPECT_EQ(save("T.NEWICK"), "((i4:10)i2:10,(i6:28)i3:12)i0;\n(i5:28)i1;\n");
}

TEST_F(PhylogenyTest, AnEmptyLogGivesTheHeaderOrTheEmptyTree)
{
    PhylogenyCounts n = {1, 1};
    EXPECT_EQ(save("e.csv", nullptr, &n), HEADER);
    EXPECT_EQ(n.individuals, 0u);
    EXPECT_EQ(save("e.nwk"), ";");
}

TEST_F(PhylogenyTest, AMillionGenerationsNeedNoDeepStack)
{
    constexpr uint32_t N = 1000000;
    for (uint32_t i = 1; i <= N; i++) birth(int(i % 4), i % 1000, i, (i - 1) % 1000, i - 1);
    PhylogenyCounts n = {};
    const std::string nwk = save("deep.nwk", nullptr, &n);
    EXPECT_EQ(n.individuals, N + 1);
    EXPECT_EQ(n.roots, 1u);
    ASSERT_EQ(nwk.size() > N, true);
    EXPECT_EQ(nwk.compare(0, 4, "(((("), 0);
    EXPECT_EQ(nwk.compare(nwk.size() - 7, 7, ":1)i0;\n"), 0);
    EXPECT_EQ(std::count(nwk.begin(), nwk.end(), '('), N);
    EXPECT_EQ(std::count(nwk.begin(), nwk.end(), ')'), N);
}

TEST_F(PhylogenyTest, AFailedExportLeavesTheOldFile)
{
    birth(0, 1, 5, 2, 0);
    struct Case {
        const char* name;
        int32_t err;
    };
    const Case cases[] = {{"tree.txt", EINVAL}, {"csv", EINVAL}, {"sub.csv", EISDIR}};
    fs::create_directory(dir / "sub.csv");
    for (const Case& c : cases) {
        if (c.err != EISDIR) std::ofstream(dir / c.name) << "old";
        EXPECT_EQ(lineage_save((dir / c.name).c_str(), false, nullptr), c.err) << c.name;
        if (c.err != EISDIR) { EXPECT_EQ(read_all(dir / c.name), "old") << c.name; }
    }
    EXPECT_NE(lineage_save((dir / "none" / "t.nwk").c_str(), false, nullptr), 0);
}

TEST_F(PhylogenyTest, OnlyTheRunningWorldIsExported)
{
    // Two worlds log births with the same identities: the one a seed 0x1234
    // world made, then another world of seed 9 where record 9 was born to
    // another founder. Each export holds only the births of the world that
    // is running, whichever slots they went to.
    const uint32_t seed_before = seed;
    const int32_t width_before = ctx.width;
    seed = 0x1234;
    birth(0, 9, 10, 5, 0);
    birth(1, 3, 20, 9, 10);
    seed = 9;
    birth(0, 9, 10, 6, 0);
    birth(2, 7, 12, 6, 0);
    const char* seed9 = HEADER "0,[],0,,6,0,,0,0\n"
                               "1,[0],10,,9,10,,1,0\n"
                               "2,[0],12,,7,12,,1,0\n";
    EXPECT_EQ(save("b.csv"), seed9);
    seed = 0x1234; // back to the first world: its births are found again
    birth(3, 3, 20, 9, 10);
    EXPECT_EQ(save("a.csv"), HEADER "0,[],0,,5,0,,0,0\n"
                                    "1,[0],10,,9,10,,1,0\n"
                                    "2,[1],20,,3,20,,2,0\n");
    seed = 9;
    EXPECT_EQ(save("b2.csv"), seed9);
    ctx.width = width_before + 1; // the same seed in a world of another size
    EXPECT_EQ(save("c.csv"), HEADER);
    ctx.width = width_before;
    seed = seed_before;
}

namespace {

// A world of one cell whose first records hold the living given as
// (record, epoch, founder line, generation).
struct Living {
    uint32_t id, epoch;
    int32_t line, generation;
};

struct LivingWorld : OneCellWorld {
    explicit LivingWorld(std::initializer_list<Living> living)
    {
        int32_t r = 0;
        for (const Living& l : living) {
            Agent& a = agents[r++];
            a = identity(l.id, l.epoch);
            a.set = living_set(l.line, 0);
            a.gn = l.generation;
        }
    }
};

} // namespace

TEST_F(PhylogenyTest, TheTreeOfTheLivingJoinsUnbranchedLines)
{
    // Founder 5 has two lines of descent, 9@10 > 3@20 > 2@25 and 7@12 >
    // 1@30; 4@30 descends from 8@2, born before recording began; 6@5 is
    // alive and never logged.
    birth(0, 9, 10, 5, 0);
    birth(1, 3, 20, 9, 10);
    birth(2, 2, 25, 3, 20);
    birth(3, 7, 12, 5, 0);
    birth(0, 1, 30, 7, 12);
    birth(1, 4, 30, 8, 2);
    {
        LivingWorld w({{2, 25, 3, 3}, {1, 30, 3, 2}, {4, 30, 1, 9}, {6, 5, 2, 1}});
        // The whole log: the living marked, lines and generations carried
        // up from the living and down from the founders.
        EXPECT_EQ(save("all.csv"), HEADER "0,[],0,,5,0,3,0,0\n"
                                          "1,[],2,,8,2,1,8,0\n"
                                          "2,[0],10,,9,10,3,1,0\n"
                                          "3,[0],12,,7,12,3,1,0\n"
                                          "4,[2],20,,3,20,3,2,0\n"
                                          "5,[4],25,,2,25,3,3,1\n"
                                          "6,[3],30,,1,30,3,2,1\n"
                                          "7,[1],30,,4,30,1,9,1\n");
        // Measured from that export, the living it does not hold counted
        // as roots of their own: three roots, no common ancestor.
        LivingTreeCounts t = {};
        ASSERT_EQ(lineage_living_measure(&t), 0);
        EXPECT_EQ(t.living, 4u);
        EXPECT_EQ(t.roots, 3u);
        EXPECT_FALSE(t.ancestor);
        EXPECT_EQ(t.diversity, 83u);
        PhylogenyCounts n = {};
        EXPECT_EQ(save("live.csv", nullptr, &n, true), HEADER "0,[],0,,5,0,3,0,0\n"
                                                              "1,[],2,,8,2,1,8,0\n"
                                                              "2,[],5,,6,5,2,1,1\n"
                                                              "3,[0],25,,2,25,3,3,1\n"
                                                              "4,[0],30,,1,30,3,2,1\n"
                                                              "5,[1],30,,4,30,1,9,1\n");
        EXPECT_EQ(n.individuals, 6u);
        EXPECT_EQ(n.roots, 3u);
        EXPECT_EQ(save("live.nwk", nullptr, nullptr, true), "(i3:25,i4:30)i0;\n(i5:28)i1;\ni2;\n");
    }
    // The common ancestor and the summed branch length, as the living
    // change: none across three roots, the fork at the founder, or the one
    // living agent itself at the end of an unbranched line.
    struct Case {
        std::initializer_list<Living> living;
        bool ancestor;
        uint32_t step;
        int32_t generation;
        uint64_t diversity;
    };
    const Case cases[] = {
        {{{2, 25, 3, 3}, {1, 30, 3, 2}, {4, 30, 1, 9}, {6, 5, 2, 1}}, false, 0, 0, 83},
        {{{2, 25, 3, 3}, {1, 30, 3, 2}}, true, 0, 0, 55},
        {{{2, 25, 3, 3}}, true, 25, 3, 25},
        {{}, false, 0, 0, 0},
    };
    for (const Case& c : cases) {
        LivingWorld w(c.living);
        LivingTreeCounts t = {};
        ASSERT_EQ(lineage_living_measure(&t), 0);
        EXPECT_EQ(t.living, c.living.size());
        EXPECT_EQ(t.ancestor, c.ancestor) << c.diversity;
        if (c.ancestor) {
            EXPECT_EQ(t.ancestor_step, c.step);
            EXPECT_EQ(t.ancestor_generation, c.generation);
        }
        EXPECT_EQ(t.diversity, c.diversity);
    }
}
