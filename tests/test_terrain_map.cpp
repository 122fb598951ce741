// Environment maps and founders from files: bad maps are refused with their
// reason, the text form keeps any value exactly and the PNG form the values
// it can hold (refusing to save others), maps of another size scale by
// nearest cell, and founders carry the genomes of a tag save file or the
// most common ones of a world file into a build that is otherwise the seed's.
#include <gtest/gtest.h>
#include <png.h>

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <random>
#include <string>
#include <vector>

#include "archive/ancestry.h"
#include "archive/archive.h"
#include "base/clock.h"
#include "files/founders.h"
#include "files/png_write.h"
#include "files/tag_file.h"
#include "files/terrain_map.h"
#include "files/world_file.h"
#include "sim/sim.h"
#include "held_records.h"

namespace fs = std::filesystem;

namespace {

// Gives the path of a scratch file. The process id in the directory name keeps two test processes
// running at once from overwriting each other's files; tests of one process share the directory,
// so each picks its own file names.
fs::path scratch(const char* name)
{
    const fs::path dir = fs::temp_directory_path() / ("morvane_terrain_" + std::to_string(getpid()));
    fs::create_directories(dir);
    return dir / name;
}

// Puts the global context into a known state and builds the world of seed s with no steps run. The
// old archive goes first and its pointer is cleared, so nothing later can reach freed memory. Size
// and seed are written after the defaults, so that the defaults cannot override them, and before
// reseed(), which builds from them.
void fresh(uint32_t s, int32_t w, int32_t h)
{
    archive_free(ctx.archive);
    ctx.archive = nullptr;
    lineage_erase();
    set_startup_defaults();
    ctx.perf_freq = perf_frequency();
    ctx.width = w;
    ctx.height = h;
    seed = s;
    reseed();
}

// Advances the running world by n steps, in frames of up to 16. The loop ends only at exactly 0,
// and n need not be a multiple of 16 (600, 50 and 30 are used below), so it relies on the last
// frame being cut to the steps still left.
void run_steps(int32_t n)
{
    ctx.thread_request = ctx.threads_used = 0;
    ctx.steps_per_frame = 16;
    ctx.steps_remaining = n;
    while (ctx.steps_remaining != 0) advance_frame(true);
    advance_frame(true);
}

// Hands the text over with its length instead of as a C string, so a NUL inside it reaches the
// parser. The reason buffer must hold REASON_MAX characters.
bool parse(const std::string& text, TerrainMap* map, char* reason)
{
    return terrain_map_parse(reinterpret_cast<const uint8_t*>(text.data()), text.size(), map, reason);
}

// Packs the three terrain values of each cell as raw doubles, 24 bytes a cell in cell order.
// Comparing two such strings is a comparison bit by bit, with no tolerance, and leaves the other
// fields of Cell out of it.
std::string cell_bytes()
{
    std::string s;
    for (int32_t i = 0; i < ctx.cell_count; i++) {
        const Cell& c = ctx.cells[i];
        const double v[3] = {c.flv, c.poi, c.stock};
        s.append(reinterpret_cast<const char*>(v), sizeof v);
    }
    return s;
}

TEST(TerrainMap, BadMapsAreRefusedWithTheirReason)
{
    // A valid start for a 4 x 2 map, so that a case built on it fails through the line it adds.
    // Rect corners are inclusive: columns run 0 to 3, and "rect 0 0 4 1" is outside by one column.
    const std::string head = "morvane terrain 1\nsize 4 2\n";
    // The text is a std::string because one case carries a NUL: its explicit length of 20 counts
    // 18 characters, the NUL and the newline, where a plain literal would end at the NUL.
    struct Case {
        const char* name;
        std::string text;
        const char* reason;
    } cases[] = {
        {"empty", "", "no size line"},
        {"other magic", "morvane world 2\n", "line 1 is not"},
        {"newer version", "morvane terrain 2\nsize 4 2\n", "format version 2"},
        {"no size", "morvane terrain 1\n", "no size line"},
        {"rect before size", "morvane terrain 1\nrect 0 0 1 1 poi 1\n", "before the size"},
        {"size zero", "morvane terrain 1\nsize 0 2\n", "from 1 to 1024"},
        {"size too large", "morvane terrain 1\nsize 1025 2\n", "from 1 to 1024"},
        {"size twice", head + "size 4 2\n", "twice"},
        {"rect outside", head + "rect 0 0 4 1 poi 1\n", "inside the 4 x 2 map"},
        {"rect reversed", head + "rect 2 0 1 1 poi 1\n", "inside the 4 x 2 map"},
        {"rect without value", head + "rect 0 0 1 1\n", "then values"},
        {"unknown key", head + "rect 0 0 1 1 food 1\n", "set once"},
        {"key twice", head + "rect 0 0 1 1 poi 1 poi 2\n", "set once"},
        {"negative", head + "rect 0 0 1 1 poi -1\n", "poi is not a number"},
        {"nan", head + "rect 0 0 1 1 flv nan\n", "flv is not a number"},
        {"infinite", head + "rect 0 0 1 1 stock inf\n", "stock is not a number"},
        {"too large", head + "rect 0 0 1 1 stock 1000001\n", "stock is not a number"},
        {"trailing text", head + "rect 0 0 1 1 poi 3x\n", "poi is not a number"},
        {"other line", head + "fill 0 0 1 1 poi 3\n", "neither a size nor a rect"},
        {"NUL byte", head + std::string("rect 0 0 1 1 poi 1\0\n", 20), "NUL"},
        {"long line", head + "rect 0 0 1 1 poi " + std::string(600, '1') + "\n", "longer than"},
        {"paints too much",
         head +
             [] {
                 // Each rect covers all 8 cells of the map, so 65 of them paint 520 cells, just
                 // past the 64 * 8 = 512 that the limit allows.
                 std::string s;
                 for (int i = 0; i < 65; i++) s += "rect 0 0 3 1 poi 1\n";
                 return s;
             }(),
         "paint more than 64 times"},
        {"PNG signature then junk", std::string("\x89PNG\r\n\x1a\n", 8) + "junk", "cannot be read"},
    };
    for (const Case& c : cases) {
        // A new map for each case, so the checks on width and cells below show that a refused text
        // leaves nothing half read behind.
        TerrainMap map;
        char reason[REASON_MAX] = "";
        EXPECT_FALSE(parse(c.text, &map, reason)) << c.name;
        EXPECT_NE(std::strstr(reason, c.reason), nullptr) << c.name << ": " << reason;
        EXPECT_EQ(map.width, 0) << c.name;
        EXPECT_TRUE(map.cells.empty()) << c.name;
    }
}

// The first rect covers both columns and the second only column 1. That column therefore ends with
// poi 2 from the later rect but keeps flv 5 from the earlier one, which shows that a rect changes
// just the values it names.
TEST(TerrainMap, LaterRectsPaintOverAndMapsScaleByNearestCell)
{
    TerrainMap map;
    char reason[REASON_MAX];
    // The text also mixes a CRLF line end with plain ones and holds a comment line, a blank line
    // and a comment after values, all of which must parse.
    ASSERT_TRUE(parse("morvane terrain 1\r\n# two halves\nsize 2 1\n\nrect 0 0 1 0 poi 1 flv 5\n"
                      "rect 1 0 1 0 poi 2   # the right half\n",
                      &map, reason))
        << reason;
    fresh(3, 5, 4);
    terrain_map_apply(map);
    // The division is in integers: column 1 gives 6 / 10 = 0 and column 2 gives 10 / 10 = 1, so
    // the middle column of the five falls to the right half.
    const double want_poi[5] = {1, 1, 2, 2, 2}; // world column c reads map column (2c + 1) * 2 / 10
    for (int32_t r = 0; r < 4; r++) {
        for (int32_t c = 0; c < 5; c++) {
            const Cell& cell = ctx.cells[r * 5 + c];
            EXPECT_EQ(cell.poi, want_poi[c]) << c << "," << r;
            EXPECT_EQ(cell.flv, 5.0);
            EXPECT_EQ(cell.stock, 100.0); // unset values keep the base
        }
    }
}

TEST(TerrainMap, TextKeepsEveryValueAndPngOnlyHundredths)
{
    fresh(11, 13, 7);
    // A fixed generator seed gives the same values on each run, so a failure can be repeated.
    std::mt19937_64 gen(42);
    std::uniform_real_distribution<double> any(0.0, TERRAIN_VALUE_MAX);
    for (int32_t i = 0; i < ctx.cell_count; i++) {
        Cell& c = ctx.cells[i];
        c.flv = i % 3 ? any(gen) : 30.0; // runs of equal cells, and values of every length
        // Factors of 1e-300 give values that a text form with a fixed number of decimals would
        // write as zero.
        c.poi = i % 5 ? any(gen) * 1e-300 : 0.0;
        c.stock = any(gen);
    }
    // Taken before the world is rebuilt below, since the rebuild overwrites the cells.
    const std::string want = cell_bytes();
    TerrainMap map, back;
    terrain_map_of_world(&map);
    char reason[REASON_MAX];
    const fs::path text = scratch("any.txt"), png = scratch("any.png");
    ASSERT_EQ(terrain_map_save(text.c_str(), map, reason), 0);
    ASSERT_TRUE(terrain_map_read(text.c_str(), &back, reason)) << reason;
    // The rebuild puts the seed's own terrain back, so the match below can only come from the map
    // that was read.
    fresh(11, 13, 7);
    terrain_map_apply(back);
    EXPECT_EQ(cell_bytes(), want);

    // The refusal names stock because cell 0 has flv 30 and poi 0 (0 divides by both 3 and 5),
    // which are whole hundredths; its random stock is the first value a PNG cannot hold.
    EXPECT_EQ(terrain_map_save(png.c_str(), map, reason), EINVAL);
    EXPECT_NE(std::strstr(reason, "cell 0 0 has stock"), nullptr) << reason;
    // A refused save must not leave a file behind, not even an empty one.
    EXPECT_FALSE(fs::exists(png));

    // Hundredths from 0 to 655.35 go through a PNG exactly.
    for (int32_t i = 0; i < ctx.cell_count; i++) {
        Cell& c = ctx.cells[i];
        // Each value is a whole number from 0 to 65535 divided by 100, so the same division on
        // reading gives the same double. For i = 9, 9 * 7919 = 71271, less 65536 is 5735, hence
        // 57.35. With 91 cells the products stay well inside 32 bits.
        c.flv = (i * 7919 % 65536) / 100.0;
        c.poi = (i * 104729 % 65536) / 100.0;
        // Cell 0 would get 0 from all three formulas, so its stock is set to the top of the range,
        // 65535 / 100.
        c.stock = i == 0 ? 655.35 : (i * 31 % 65536) / 100.0;
    }
    const std::string hundredths = cell_bytes();
    // The map still holds the earlier random values and has to be taken again from the changed
    // cells.
    terrain_map_of_world(&map);
    ASSERT_EQ(terrain_map_save(png.c_str(), map, reason), 0) << reason;
    ASSERT_TRUE(terrain_map_read(png.c_str(), &back, reason)) << reason;
    fresh(11, 13, 7);
    terrain_map_apply(back);
    EXPECT_EQ(cell_bytes(), hundredths);
}

// Writes a 2 x 1 PNG of the given kind with libpng.
void write_png(const fs::path& p, int depth, int type, const std::vector<uint8_t>& row)
{
    FILE* f = std::fopen(p.c_str(), "wb");
    png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
    png_infop info = png_create_info_struct(png);
    png_init_io(png, f);
    png_set_IHDR(png, info, 2, 1, depth, type, PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT,
                 PNG_FILTER_TYPE_DEFAULT);
    png_write_info(png, info);
    // The row must hold both pixels in full: 16 bytes for 16-bit RGBA, with the high byte of each
    // sample first, as PNG stores them.
    png_write_row(png, row.data());
    png_write_end(png, nullptr);
    png_destroy_write_struct(&png, &info);
    std::fclose(f);
}

TEST(TerrainMap, PngsOfOtherKindsAreRefused)
{
    const fs::path p = scratch("kind.png");
    char reason[REASON_MAX];
    TerrainMap map;
    // 16-bit RGBA: opaque reads, one translucent pixel refuses the map.
    std::vector<uint8_t> rgba = {0, 100, 0, 200, 39, 16, 255, 255, 0, 1, 0, 2, 0, 3, 255, 255};
    write_png(p, 16, PNG_COLOR_TYPE_RGB_ALPHA, rgba);
    ASSERT_TRUE(terrain_map_read(p.c_str(), &map, reason)) << reason;
    // Samples are hundredths: bytes 0, 100 make 100 and read as 1.00; 0, 200 read as 2.00; 39, 16
    // make 39 * 256 + 16 = 10000 and read as 100.00.
    EXPECT_EQ(map.cells[0].flv, 1.0);
    EXPECT_EQ(map.cells[0].poi, 2.0);
    EXPECT_EQ(map.cells[0].stock, 100.0);
    // Byte 15 is the low byte of the second pixel's alpha. It goes from 65535 to 65534, so even
    // the smallest step below opaque refuses the map.
    rgba[15] = 254;
    write_png(p, 16, PNG_COLOR_TYPE_RGB_ALPHA, rgba);
    EXPECT_FALSE(terrain_map_read(p.c_str(), &map, reason));
    EXPECT_NE(std::strstr(reason, "pixel (1, 0) is not opaque"), nullptr) << reason;
    // 8-bit pictures hold no hundredths.
    const uint8_t rgb[6] = {1, 2, 3, 4, 5, 6};
    ASSERT_EQ(png_save(p.c_str(), rgb, 2, 1), 0);
    EXPECT_FALSE(terrain_map_read(p.c_str(), &map, reason));
    EXPECT_NE(std::strstr(reason, "not a 16-bit RGB PNG"), nullptr) << reason;
    // Cut short.
    write_png(p, 16, PNG_COLOR_TYPE_RGB_ALPHA, rgba);
    fs::resize_file(p, fs::file_size(p) - 20);
    EXPECT_FALSE(terrain_map_read(p.c_str(), &map, reason));
    // A directory exists and has a path like a file's, yet must be refused for what it is.
    EXPECT_FALSE(terrain_map_read(fs::temp_directory_path().c_str(), &map, reason));
    EXPECT_STREQ(reason, "not a regular file");
}

// The founder record of place i in the running world.
const Agent& founder_at(int32_t i)
{
    // Founders stand in the first mobile place of their cell in a world just built, so call this
    // before any step is run. Both arrays need FOUNDERS_MAX entries, and i must be below that. The
    // reference points into ctx.agents and shows other contents after the next build.
    int32_t cells[FOUNDERS_MAX], lines[FOUNDERS_MAX];
    founder_places(ctx.width, ctx.height, cells, lines);
    return ctx.agents[ctx.cells[cells[i]].mobile[0]];
}

// Takes a genome from an evolved world through a tag save file into a world of another seed, then
// compares that world with the plain build of the same seed. Only the founder's record, its genome
// and its cell may differ.
TEST(Founders, TagFileGenomesTakeTheFirstPlacesOfTheSeedsWorld)
{
    fresh(7, 32, 16);
    run_steps(800);
    const Agent* found = nullptr;
    // Looks for a living agent with gn above 3, so that the later check for gn 0 can tell a new
    // founder from a copied record.
    for (int32_t i = 0; i < ctx.slot_count && !found; i++)
        if ((ctx.agents[i].set & SET_ALIVE) && ctx.agents[i].gn > 3) found = &ctx.agents[i];
    ASSERT_NE(found, nullptr);
    const Agent copy = *found, *evolved = &copy; // the world is rebuilt below
    const Genome evolved_genome = record_genome(*found);
    Archive* ar = archive_create();
    // Of the three entries only this one is both captured and alive. The other two must be counted
    // as skipped, which gives count 1 and skipped 2 below.
    ar->entries[0].agent = *evolved;
    ar->entries[0].genome = evolved_genome;
    ar->entries[0].agent.state = STATE_CAPTURED;
    ar->entries[1].agent.state = STATE_PENDING; // lost
    ar->entries[2].agent = *evolved;
    ar->entries[2].genome = evolved_genome;
    ar->entries[2].agent.state = STATE_CAPTURED;
    ar->entries[2].agent.set = 0; // captured, then died
    ar->count = 3;
    const fs::path p = scratch("tags.txt");
    ASSERT_EQ(tag_file_save(*ar, p.c_str()), 0);
    archive_free(ar);

    FounderSet set;
    char reason[REASON_MAX];
    ASSERT_TRUE(founders_read(p.c_str(), &set, reason)) << reason;
    EXPECT_EQ(set.count, 1);
    EXPECT_EQ(set.skipped, 2);

    // The plain world of seed 9 is copied before the founders go in, because
    // reseed_with_founders() builds over the same arrays.
    fresh(9, 32, 16);
    const std::string plain_cells(reinterpret_cast<const char*>(ctx.cells), sizeof(Cell) * size_t(ctx.cell_count));
    std::vector<Agent> plain = held_records();
    std::vector<Genome> plain_genomes(ctx.genomes, ctx.genomes + ctx.slot_count);
    const uint32_t plain_word = ctx.step_word;
    reseed_with_founders(set.genomes, set.count);
    const Agent& f = founder_at(0);
    EXPECT_EQ(std::memcmp(record_genome(f).fate, evolved_genome.fate, 16), 0);
    EXPECT_EQ(std::memcmp(record_genome(f).gene, evolved_genome.gene, 256), 0);
    EXPECT_EQ(f.set, living_set(0, species_code(evolved->set)));
    EXPECT_EQ(f.gn, 0);
    EXPECT_EQ(f.state, STATE_BUILDING); // traits are built anew from the genes
    // The due value is the low two bits of the first fate byte, so it follows the new genome and
    // not the one the seed had put there: a byte of 6 would give 2.
    EXPECT_EQ(ctx.cells[f.cid].mobile_due[0], record_genome(f).fate[0] & 3);
    // Everything else is the seed's own world.
    EXPECT_EQ(ctx.step_word, plain_word);
    const std::vector<Agent> held = held_records();
    for (int32_t i = 0; i < ctx.slot_count; i++) {
        // The founder's record and genome are meant to differ. Any other difference would mean
        // that placing it disturbed the rest of the build.
        if (held[size_t(i)].id == f.id) continue;
        EXPECT_EQ(std::memcmp(&held[size_t(i)], &plain[size_t(i)], sizeof(Agent)), 0) << "record " << i;
        EXPECT_EQ(std::memcmp(&ctx.genomes[i], &plain_genomes[size_t(i)], sizeof(Genome)), 0) << "genome " << i;
    }
    for (int32_t ci = 0; ci < ctx.cell_count; ci++) {
        if (ci == f.cid) continue;
        EXPECT_EQ(std::memcmp(&ctx.cells[ci], plain_cells.data() + sizeof(Cell) * size_t(ci), sizeof(Cell)), 0);
    }
}

// Works out the ranking of genomes independently from the live world, then checks that reading the
// saved file gives the same founders in the same order.
TEST(Founders, WorldFileGivesItsMostCommonGenomes)
{
    fresh(5, 40, 20);
    run_steps(1500);
    // Counted apart: genome -> (carriers, first record).
    std::map<std::string, std::pair<int32_t, int32_t>> kinds;
    for (int32_t i = 0; i < ctx.slot_count; i++) {
        const Agent& a = ctx.agents[i];
        if (!(a.set & SET_ALIVE)) continue;
        // The key is 16 bytes of fate followed by 256 of gene, so two agents count as one kind
        // only if both agree completely. Species is not part of it.
        std::string g(reinterpret_cast<const char*>(record_genome(a).fate), 16);
        g.append(reinterpret_cast<const char*>(record_genome(a).gene), 256);
        // emplace() adds the pair only when the genome is new, so the second number stays the
        // lowest record that carries it, while the count rises for each carrier.
        auto it = kinds.emplace(g, std::make_pair(0, i)).first;
        it->second.first++;
    }
    std::vector<std::pair<int32_t, int32_t>> order; // (-count, first)
    // Counts are negated so that an ascending sort puts the most common first and breaks ties by
    // the lower record: (9 carriers, first 40), (5, 12) and (5, 3) sort as 40, 3, 12.
    for (const auto& k : kinds) order.push_back({-k.second.first, k.second.second});
    std::sort(order.begin(), order.end());
    // There must be more kinds than places, or the cut to FOUNDERS_MAX would go untested. The
    // set's kinds still reports the full number.
    ASSERT_GT(order.size(), size_t(FOUNDERS_MAX));
    const fs::path p = scratch("w.world");
    ASSERT_EQ(world_save(p.c_str()), 0);
    // This copy serves twice: as the source of the expected genomes, and to show at the end that
    // the read left the live records alone.
    const std::vector<Agent> agents(ctx.agents, ctx.agents + ctx.slot_count);
    FounderSet set;
    char reason[REASON_MAX];
    ASSERT_TRUE(founders_read(p.c_str(), &set, reason)) << reason;
    EXPECT_EQ(set.count, FOUNDERS_MAX);
    EXPECT_EQ(set.kinds, int32_t(kinds.size()));
    for (int32_t i = 0; i < FOUNDERS_MAX; i++) {
        const Agent& a = agents[size_t(order[size_t(i)].second)];
        EXPECT_EQ(std::memcmp(set.genomes[i].gene, record_genome(a).gene, 256), 0) << i;
        EXPECT_EQ(std::memcmp(set.genomes[i].fate, record_genome(a).fate, 16), 0) << i;
        EXPECT_EQ(set.genomes[i].species, species_code(a.set)) << i;
    }
    // The running world was not touched by the read.
    EXPECT_EQ(std::memcmp(ctx.agents, agents.data(), sizeof(Agent) * agents.size()), 0);
}

// The agent a named cell gives, found apart: the first living settled one by
// sub-position, else the first living mobile one; -1 for none.
int32_t expected_agent(int32_t ci)
{
    // The entries of settled and mobile are used directly as record indices, without a check for
    // an empty place, so whether a place is taken is decided by SET_ALIVE alone.
    const Cell& c = ctx.cells[ci];
    for (int32_t k = 0; k < 4; k++)
        if (ctx.agents[c.settled[k]].set & SET_ALIVE) return c.settled[k];
    for (int32_t k = 0; k < 4; k++)
        if (ctx.agents[c.mobile[k]].set & SET_ALIVE) return c.mobile[k];
    return -1;
}

TEST(Founders, NamedCellsGiveTheirAgentsAndRefuseWhatNamesNone)
{
    fresh(5, 40, 20);
    run_steps(1500);
    // Cells of each kind: settled at a later sub-position than 0, mobile
    // alone, and empty.
    int32_t later = -1, mobile_only = -1, empty = -1;
    for (int32_t ci = 0; ci < ctx.cell_count; ci++) {
        const Cell& c = ctx.cells[ci];
        const int32_t a = expected_agent(ci);
        if (a < 0 && empty < 0) empty = ci;
        // An even record index marks a settled agent here and an odd one a mobile agent. A living
        // settled agent at a later sub-position, with the first place not alive, proves that the
        // search goes on past place 0.
        if (a >= 0 && later < 0 && !(ctx.agents[c.settled[0]].set & SET_ALIVE) && a != c.mobile[0] &&
            ctx.agents[a].pos > 0 && (a & 1) == 0)
            later = ci;
        // Settled agents win in expected_agent(), so an odd result means that the cell has no
        // living settled agent at all.
        if (a >= 0 && mobile_only < 0 && (a & 1) == 1) mobile_only = ci;
    }
    // The three checks make sure that the run produced a cell of each kind; without them the index
    // -1 would go into the cases below.
    ASSERT_GE(later, 0);
    ASSERT_GE(mobile_only, 0);
    ASSERT_GE(empty, 0);
    const fs::path p = scratch("cells.world");
    ASSERT_EQ(world_save(p.c_str()), 0);
    // A cell index becomes column and row by the width of 40: index 85 is column 5, row 2. The
    // last cell is named twice on purpose, and both must count.
    const FounderCell cells[3] = {
        {mobile_only % 40, mobile_only / 40}, {later % 40, later / 40}, {later % 40, later / 40}};
    FounderSet set;
    char reason[REASON_MAX];
    ASSERT_TRUE(founders_read_at(p.c_str(), cells, 3, &set, reason)) << reason;
    EXPECT_EQ(set.count, 3);
    EXPECT_TRUE(set.at_cells);
    // No step has run since the save, so the live world still answers for the file.
    const int32_t want[3] = {expected_agent(mobile_only), expected_agent(later), expected_agent(later)};
    for (int32_t i = 0; i < 3; i++) {
        const Agent& a = ctx.agents[want[i]];
        EXPECT_EQ(std::memcmp(set.genomes[i].fate, record_genome(a).fate, 16), 0) << i;
        EXPECT_EQ(std::memcmp(set.genomes[i].gene, record_genome(a).gene, 256), 0) << i;
        EXPECT_EQ(set.genomes[i].species, species_code(a.set)) << i;
    }

    const fs::path tag = scratch("cells_tag.txt");
    // The stream is a temporary that closes at the end of this statement, so the text is on disk
    // before it is read.
    std::ofstream(tag) << "loadtype tag\n# lost 1\n";
    FounderCell many[FOUNDERS_MAX + 1];
    for (FounderCell& c : many) c = cells[0];
    // Both lists start with a good cell, so the refusal has to come from the second. Column 40 is
    // the first one outside a width of 40.
    const FounderCell outside[2] = {cells[0], {40, 0}}, none[2] = {cells[0], {empty % 40, empty / 40}};
    struct Case {
        const char* name;
        const fs::path* path;
        const FounderCell* cells;
        int32_t n;
        const char* reason;
    } cases[] = {
        {"a cell outside", &p, outside, 2, "cell 40,0 is outside the file's 40 x 20 world"},
        {"an empty cell", &p, none, 2, "holds no living agent"},
        {"no cell", &p, cells, 0, "0 cells are named"},
        {"more than sixteen", &p, many, FOUNDERS_MAX + 1, "17 cells are named"},
        {"a tag save file", &tag, cells, 1, "this is a tag save file"},
    };
    for (const Case& c : cases) {
        FounderSet out;
        // A value that no read could give, so the 0 checked below shows that a refusal resets the
        // set.
        out.count = 99;
        EXPECT_FALSE(founders_read_at(c.path->c_str(), c.cells, c.n, &out, reason)) << c.name;
        EXPECT_NE(std::strstr(reason, c.reason), nullptr) << c.name << ": " << reason;
        EXPECT_EQ(out.count, 0) << c.name;
    }
}

// Founders and a map given once stay in force: a later build from the seed
// is the treatment's world again, and a world load clears them.
TEST(Founders, TreatmentStaysForLaterBuildsUntilAWorldLoad)
{
    fresh(5, 32, 16);
    run_steps(600);
    const fs::path p = scratch("t.world");
    ASSERT_EQ(world_save(p.c_str()), 0);
    FounderSet set;
    char reason[REASON_MAX];
    ASSERT_TRUE(founders_read(p.c_str(), &set, reason)) << reason;
    // A single cell of flv 5, poi 7.5 and stock 40, which nearest-cell scaling spreads over the
    // whole world.
    TerrainMap map = {1, 1, {{5.0, 7.5, 40.0}}};

    fresh(9, 32, 16);
    const std::vector<Agent> plain = held_records();
    const std::vector<Cell> plain_cells(ctx.cells, ctx.cells + ctx.cell_count);
    // The map has to be in force before the build, since it is the build that lays it on the
    // cells.
    terrain_set_in_force(map);
    reseed_with_founders(set.genomes, set.count);
    const std::vector<Agent> treated(ctx.agents, ctx.agents + ctx.slot_count);
    EXPECT_EQ(ctx.cells[0].poi, 7.5);
    // These steps move the world away from its built state, so the match after reseed() shows a
    // real rebuild.
    run_steps(50);
    reseed();
    EXPECT_EQ(std::memcmp(ctx.agents, treated.data(), sizeof(Agent) * treated.size()), 0);
    EXPECT_EQ(ctx.cells[ctx.cell_count - 1].stock, 40.0);

    // The file saved now is of seed 9 and the same size, so the build after loading it can be
    // compared with the plain world taken above.
    ASSERT_EQ(world_save(p.c_str()), 0);
    char why[WORLD_REASON_MAX];
    ASSERT_TRUE(world_load(p.c_str(), why)) << why;
    reseed();
    EXPECT_EQ(std::memcmp(held_records().data(), plain.data(), sizeof(Agent) * plain.size()), 0);
    EXPECT_EQ(std::memcmp(ctx.cells, plain_cells.data(), sizeof(Cell) * plain_cells.size()), 0);
}

// A founder put at a place given: its genome and line at that cell, its own
// place left empty, every other record and cell the seed's, and a later
// build puts it there again.
TEST(Founders, APlaceGivenMovesTheFounderAndNothingElse)
{
    fresh(7, 32, 16);
    run_steps(400);
    const fs::path p = scratch("places.world");
    ASSERT_EQ(world_save(p.c_str()), 0);
    FounderSet set;
    char reason[REASON_MAX];
    ASSERT_TRUE(founders_read(p.c_str(), &set, reason)) << reason;

    fresh(9, 32, 16);
    const std::vector<Agent> plain = held_records();
    const std::vector<Cell> plain_cells(ctx.cells, ctx.cells + ctx.cell_count);
    int32_t cells[FOUNDERS_MAX], lines[FOUNDERS_MAX];
    founder_places(32, 16, cells, lines);
    const FounderCell place = {20, 9};
    // Cells are numbered row by row: 9 * 32 + 20 = 308.
    const int32_t moved = 9 * 32 + 20;
    ASSERT_TRUE(founder_places_fit(32, 16, &place, 1, reason)) << reason;
    reseed_with_founders(set.genomes, 1, &place, 1);
    const Agent& f = ctx.agents[ctx.cells[moved].mobile[0]];
    // The founder keeps the line of its own place, lines[0], although it stands in another cell.
    EXPECT_EQ(f.set, living_set(lines[0], set.genomes[0].species));
    EXPECT_EQ(std::memcmp(record_genome(f).gene, set.genomes[0].gene, 256), 0);
    EXPECT_FALSE(ctx.agents[ctx.cells[cells[0]].mobile[0]].set & SET_ALIVE);
    const std::vector<Agent> held = held_records();
    for (int32_t ci = 0; ci < ctx.cell_count; ci++) {
        // Two cells may differ from the seed's world: the one the founder went to and the one it
        // left.
        if (ci == moved || ci == cells[0]) continue;
        EXPECT_EQ(std::memcmp(&ctx.cells[ci], &plain_cells[size_t(ci)], sizeof(Cell)), 0) << "cell " << ci;
        for (int32_t k = 0; k < 8; k++) {
            // Each cell owns eight records in a row, so cell 308 has records 2464 to 2471.
            const int32_t a = ci * 8 + k;
            EXPECT_EQ(std::memcmp(&held[size_t(a)], &plain[size_t(a)], sizeof(Agent)), 0) << "record " << a;
        }
    }
    const std::vector<Agent> placed(ctx.agents, ctx.agents + ctx.slot_count);
    run_steps(30);
    // A plain reseed() is given neither genomes nor places, so the match shows that both were kept
    // from the earlier call.
    reseed();
    EXPECT_EQ(std::memcmp(ctx.agents, placed.data(), sizeof(Agent) * placed.size()), 0);

    // With one place given only founder 0 moves and founder 1 stays at cells[1], so naming that
    // cell is a clash even though the list has no duplicate.
    struct Case {
        const char* name;
        FounderCell places[2];
        int32_t n;
        const char* reason;
    } cases[] = {
        {"outside", {{32, 0}}, 1, "place 32,0 is outside the 32 x 16 world"},
        {"on a founder kept", {{cells[1] % 32, cells[1] / 32}}, 1, "founders 0 and 1 would share"},
        {"two on one cell", {{5, 5}, {5, 5}}, 2, "founders 0 and 1 would share cell 5,5"},
    };
    for (const Case& c : cases) {
        EXPECT_FALSE(founder_places_fit(32, 16, c.places, c.n, reason)) << c.name;
        EXPECT_NE(std::strstr(reason, c.reason), nullptr) << c.name << ": " << reason;
    }
}

} // namespace
