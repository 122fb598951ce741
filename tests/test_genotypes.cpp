// The genotypes table of the living: a world of one cell where the rows can
// be counted by hand gives exactly the expected table, and a failed write
// leaves the old file.
#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "files/genotypes.h"
#include "one_cell_world.h"

namespace fs = std::filesystem;

namespace {

// A living agent of founder line `line`, species and generation gn whose
// genome is the byte g in every fate byte and in the last gene, with base
// values nst, life maximum, harvest, poison tolerance and child cost.
struct Carrier {
    int32_t record;
    uint8_t g;
    int32_t line;
    uint32_t species;
    int32_t gn;
    int32_t nst[4];
    int32_t mlife;
    double col, poit, msp;
};

std::string genome_hex(uint8_t g)
{
    char b[3];
    std::snprintf(b, sizeof b, "%02x", g);
    std::string s;
    for (int i = 0; i < 16; i++) s += b;
    for (int i = 0; i < 255; i++) s += "00";
    return s + b;
}

std::string read_all(const fs::path& p)
{
    std::ifstream in(p, std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

const char* const HEADER = "rank,count,settled,mobile,founder_lines,species,generation_min,generation_max,"
                           "hp,atk,def,agi,life,harvest,poison,child_cost,genome\n";

} // namespace

TEST(Genotypes, OneRowPerGenomeMostCarriersFirst)
{
    char tmpl[] = "/tmp/morvane-geno-XXXXXX";
    const fs::path dir = mkdtemp(tmpl);
    OneCellWorld w;
    // Genome 0x0a: two settled carriers and a mobile one of two lines;
    // 0x0b: two settled, the lowest record of all; 0x0c and 0x0d: one
    // mobile carrier each, ordered by record. Record 7 is empty.
    const Carrier carriers[] = {
        {0, 0x0b, 0, 7, 4, {1, 2, 3, 4}, 10, 1, 0, 1},
        {1, 0x0a, 1, 5, 2, {10, 20, 30, 40}, 100, 1, 0, 50},
        {2, 0x0a, 2, 5, 6, {20, 20, 31, 40}, 200, 3, 1, 70},
        {3, 0x0b, 0, 3, 5, {3, 2, 3, 4}, 30, 3, 1, 3},
        {4, 0x0a, 1, 9, 3, {99, 99, 99, 99}, 999, 9, 9, 9},
        {6, 0x0d, 3, 1, 1, {}, 0, 0, 0, 0},
        {5, 0x0c, 3, 1, 1, {}, 0, 0, 0, 0},
    };
    for (const Carrier& c : carriers) {
        Agent& a = w.agents[c.record];
        std::memset(w.genomes[c.record].fate, c.g, sizeof(Genome::fate));
        w.genomes[c.record].gene[255] = c.g;
        a.set = living_set(c.line, c.species);
        a.gn = c.gn;
        std::memcpy(a.nst, c.nst, sizeof a.nst);
        a.mlife = c.mlife;
        a.col = c.col;
        a.poit = c.poit;
        a.msp = c.msp;
    }
    std::memset(w.genomes[7].fate, 0x0a, sizeof(Genome::fate)); // not alive: not counted
    w.genomes[7].gene[255] = 0x0a;
    GenotypeCounts n = {};
    ASSERT_EQ(genotypes_save((dir / "g.csv").c_str(), &n), 0);
    EXPECT_EQ(read_all(dir / "g.csv"), std::string(HEADER) + "1,3,2,1,1 2,5 9,2,6,15,20,30.5,40,150,2,0.5,60," +
                                           genome_hex(0x0a) + "\n2,2,2,0,0,3 7,4,5,2,2,3,4,20,2,0.5,2," +
                                           genome_hex(0x0b) + "\n3,1,0,1,3,1,1,1,,,,,,,,," + genome_hex(0x0c) +
                                           "\n4,1,0,1,3,1,1,1,,,,,,,,," + genome_hex(0x0d) + "\n");
    EXPECT_EQ(n.living, 7u);
    EXPECT_EQ(n.kinds, 4u);

    // No living agent: the header alone. A folder in the way: its error,
    // and nothing else touched.
    for (Agent& a : w.agents) a.set = 0;
    ASSERT_EQ(genotypes_save((dir / "e.csv").c_str(), &n), 0);
    EXPECT_EQ(read_all(dir / "e.csv"), HEADER);
    EXPECT_EQ(n.living, 0u);
    fs::create_directory(dir / "sub.csv");
    EXPECT_EQ(genotypes_save((dir / "sub.csv").c_str(), nullptr), EISDIR);
    fs::remove_all(dir);
}
