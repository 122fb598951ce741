// The window's world save on a thread of its own: the same bytes as the
// save that holds the loop, the world held while it runs (commands that
// would change it refused, unless the line that started the save asks, which
// then waits for it), the outcome printed when it ends, and the colour
// layers computed on the pool meanwhile (under ThreadSanitizer too).
#include <gtest/gtest.h>

#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "../tests/command_fixture.h"
#include "app/input.h"
#include "base/clock.h"
#include "console/cmd_world.h"
#include "files/world_file.h"
#include "render/layers.h"
#include "sim/context.h"
#include "sim/sim.h"
#include "sim/stats.h"
#include "workers/workers.h"

namespace fs = std::filesystem;

namespace {

std::string read_file(const fs::path& p)
{
    std::ifstream in(p, std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

// The lines printed since the last clear, oldest first.
std::vector<std::string> printed()
{
    std::vector<std::string> out;
    for (const OutputLine* l = output_oldest; l; l = l->prev) out.push_back(narrow(l->text));
    return out;
}

struct WorldSave : ::testing::Test {
    fs::path dir;
    void SetUp() override
    {
        dir = fs::temp_directory_path() / ("morvane-save-" + std::to_string(getpid()));
        fs::remove_all(dir);
        fs::create_directories(dir);
        lineage_erase();
        set_startup_defaults();
        console_startup();
        ctx.perf_freq = perf_frequency();
        // Large enough that the save outlasts the commands given while it
        // runs by far; recording on, so the lineage log is written too.
        ctx.width = 256;
        ctx.height = 256;
        seed = 42;
        reseed();
        ctx.run_flags |= RUN_RECORDING;
        ctx.steps_per_frame = 50;
        ctx.steps_remaining = 300;
        while (ctx.steps_remaining != 0) advance_frame(true);
        park_workers();
        world_saves_in_background = true;
    }
    void TearDown() override
    {
        world_save_wait();
        world_saves_in_background = false;
        fs::remove_all(dir);
    }
    std::string path(const char* name) const { return (dir / name).string(); }
    // Runs frames of the window's kind (camera, held steps, the colour
    // layers on the pool, the outcome check) until the save has ended.
    int32_t frames_until_saved()
    {
        build_render_tables();
        std::vector<uint8_t> staging(size_t(ctx.width) * ctx.height * 4 * LAYER_COUNT);
        layer_staging = staging.data();
        ctx.thread_request = ctx.threads_used = 3;
        int32_t frames = 0;
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(120);
        while (world_save_running() && std::chrono::steady_clock::now() < deadline) {
            ctx.push_x = 5.0; // the camera moves
            advance_frame(false);
            start_workers();
            dispatch(compute_colour_layers, ctx.height);
            park_workers();
            world_save_tick();
            frames++;
        }
        layer_staging = nullptr;
        ctx.thread_request = ctx.threads_used = 0;
        return frames;
    }
};

TEST_F(WorldSave, SavesTheBytesOfTheSaveThatHoldsTheLoopWhileFramesGoOn)
{
    ASSERT_EQ(world_save(path("held.world").c_str()), 0);
    const std::string want = read_file(path("held.world"));
    const int32_t step = ctx.step;

    EXPECT_EQ(reply("world save " + path("thread.world")), "world saving " + path("thread.world"));
    ASSERT_TRUE(world_save_running());
    // Keys that only steer the run and the view go on; the budget they set
    // waits for the save, since the steps are held.
    handle_key(' ');
    EXPECT_NE(ctx.steps_remaining, 0);
    clear_output_lines();
    const int32_t frames = frames_until_saved();
    EXPECT_FALSE(world_save_running());
    EXPECT_GT(frames, 0);
    EXPECT_EQ(ctx.step, step) << "a step was made while the save ran";
    EXPECT_EQ(printed(), std::vector<std::string>{"world save " + path("thread.world")});
    EXPECT_TRUE(read_file(path("thread.world")) == want) << "the file differs from the one saved at once";
}

// While a save runs, what would change the world is refused in one line and
// changes nothing; what reads it goes on.
TEST_F(WorldSave, ChangesAreRefusedWhileASaveFromAnEarlierLineRuns)
{
    ASSERT_EQ(world_save(path("before.world").c_str()), 0);
    reply("world save " + path("thread.world"));
    ASSERT_TRUE(world_save_running());
    const uint32_t seed_before = seed;
    const int32_t every = stats_table.every;
    struct Case {
        std::string line, want;
    };
    const std::string other = path("other.world"), before = path("before.world");
    const Case cases[] = {
        {"seed 7", "seed refused: a world save is running"},
        {"reset", "reset refused: a world save is running"},
        {"tag", "tag refused: a world save is running"},
        {"history erase", "history refused: a world save is running"},
        {"world save " + other, "world cannot save " + other + ": a world save is running"},
        {"world load " + before, "world cannot load " + before + ": a world save is running"},
        {"world founders " + before, "world cannot read founders " + before + ": a world save is running"},
        {"stats every 10", "stats cannot sample every 10: a world save is running"},
    };
    for (const Case& c : cases) {
        ASSERT_TRUE(world_save_running()) << "the save ended before " << c.line;
        EXPECT_EQ(wrapped_reply(c.line), c.want) << c.line;
    }
    clear_output_lines();
    handle_key('i'); // the reset keys
    EXPECT_EQ(printed(), std::vector<std::string>{"reset refused: a world save is running"});
    EXPECT_EQ(seed, seed_before);
    EXPECT_EQ(stats_table.every, every);
    // What only reads the world goes on meanwhile.
    EXPECT_EQ(reply("world").rfind("world step 300", 0), 0u);
    for (const std::string& line : {"lineage save " + path("t.csv"), "genotypes save " + path("g.csv"),
                                    "picture save " + path("p.png"), "stats save " + path("s.csv")}) {
        EXPECT_EQ(wrapped_reply(line).find("cannot"), std::string::npos) << line;
        EXPECT_TRUE(world_save_running()) << "the save ended during " << line;
    }

    frames_until_saved();
    EXPECT_FALSE(fs::exists(other));
    EXPECT_TRUE(read_file(path("thread.world")) == read_file(before));
    EXPECT_EQ(reply("seed 7").rfind("seed refused", 0), std::string::npos) << "the world is free again";
    EXPECT_EQ(seed, 7u);
}

// A line (or the script it runs) that saves and then changes the world
// waits for its own save, so it does what it says in order.
TEST_F(WorldSave, TheLineThatStartedASaveWaitsForItBeforeAChange)
{
    ASSERT_EQ(world_save(path("before.world").c_str()), 0);
    const std::vector<std::string> out = run("world save " + path("a.world") + "; seed 7");
    EXPECT_FALSE(world_save_running());
    ASSERT_EQ(out.size(), 3u);
    EXPECT_EQ(out[0], "world saving " + path("a.world"));
    EXPECT_EQ(out[1], "world save " + path("a.world")); // the outcome, when seed waited for it
    EXPECT_EQ(out[2].find("refused"), std::string::npos) << out[2];
    EXPECT_EQ(seed, 7u);
    EXPECT_TRUE(read_file(path("a.world")) == read_file(path("before.world")));
}

// A save that cannot begin says why at once, as the save that holds the
// loop does, and nothing runs.
TEST_F(WorldSave, ASaveThatCannotBeginSaysWhyAtOnce)
{
    const std::string bad = path("no-such-folder/x.world");
    EXPECT_EQ(wrapped_reply("world save " + bad), "world cannot save " + bad + ": No such file or directory");
    EXPECT_FALSE(world_save_running());
    EXPECT_EQ(reply("world save " + dir.string()), "world cannot save " + dir.string() + ": Is a directory");
    EXPECT_FALSE(world_save_running());
}

// The autosave runs on the thread as well and keeps the file before it.
TEST_F(WorldSave, TheAutosaveRunsOnItsThreadAndKeepsThePreviousFile)
{
    setenv("XDG_DATA_HOME", dir.c_str(), 1);
    const fs::path folder = dir / "morvane";
    fs::create_directories(folder);
    {
        std::ofstream(folder / AUTOSAVE_NAME) << "old";
    }
    ASSERT_EQ(world_save(path("before.world").c_str()), 0);
    clear_output_lines();
    ASSERT_EQ(reply("world autosave 1"), "world autosave 1 min");
    clear_output_lines();
    autosave_tick(perf_counter() + 61 * perf_frequency());
    ASSERT_TRUE(world_save_running());
    frames_until_saved();
    const std::string where = (folder / AUTOSAVE_NAME).string();
    EXPECT_EQ(printed(), std::vector<std::string>{"world autosave " + where});
    EXPECT_EQ(read_file(folder / AUTOSAVE_PREVIOUS_NAME), "old");
    EXPECT_TRUE(read_file(where) == read_file(path("before.world")));
    autosave_minutes = 0;
    unsetenv("XDG_DATA_HOME");
}

} // namespace
