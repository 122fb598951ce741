# The two everyday commands: `make run` and `make test`.
BUILD ?= build
JOBS ?= $(shell nproc)

# Builds say nothing but the compiler's warnings and errors.
QUIET_CMAKE = -DCMAKE_RULE_MESSAGES=OFF -DCMAKE_TARGET_MESSAGES=OFF
MAKEFLAGS += --no-print-directory

.PHONY: all deps test-deps configure build build-programs run run-headless test bench bench-window clean

all: build

# What building and running need; make test adds what the tests need.
deps:
	@./tools/install-deps.sh run

test-deps:
	@./tools/install-deps.sh test

configure: deps
	@cmake -S . -B $(BUILD) -DCMAKE_BUILD_TYPE=RelWithDebInfo $(QUIET_CMAKE) >/dev/null

build: configure
	@cmake --build $(BUILD) -j $(JOBS)

# The two programs alone, without the tests.
build-programs: configure
	@cmake --build $(BUILD) -j $(JOBS) --target morvane morvane-sim

# Opens the window on a world seeded from the clock; the headless runner
# when no window can open.
run: build-programs
	@./tools/run.sh $(BUILD)

run-headless: build-programs
	@./$(BUILD)/morvane-sim --steps 2000 --threads 4

# Every test; on a terminal the progress is one line, then the failures with
# their output and the summary.
test: test-deps
	@cmake -S . -B $(BUILD) -DCMAKE_BUILD_TYPE=RelWithDebInfo $(QUIET_CMAKE) >/dev/null
	@cmake --build $(BUILD) -j $(JOBS)
	@cd $(BUILD) && ctest --progress --output-on-failure -j $(JOBS)

# Steps per second on 1 and 4 threads and their ratio for the default world's
# first 2,000 steps, the saturated default world (steps 30,000 to 32,000), a
# 512 x 512 world's first 1,000 steps and a 1024 x 1024 world's first 200;
# then a 512 x 512 snapshot's time and the CPU use of a stopped world's
# parked pool; then the seconds to save and load a world file of the default
# world at step 30,000 and of a 512 x 512 world ("world"); then the window's
# longest frame while a 512 x 512 world is saved ("save", under Xvfb); then
# the peak memory of a 160 x 80, a 512 x 512 and a 1024 x 1024 world
# ("memory"). BENCH="saturated large" runs only the workloads named.
bench: configure
	@cmake --build $(BUILD) -j $(JOBS) --target bench_steps bench_world_file morvane-sim
	@./$(BUILD)/bench_steps $(BENCH)
	@case " $(BENCH) " in "  "|*" world "*) ./$(BUILD)/bench_world_file;; esac
	@case " $(BENCH) " in "  "|*" save "*) cmake --build $(BUILD) -j $(JOBS) --target morvane morvane-sim && \
		bash bench/bench_save_frame.sh $(BUILD);; esac
	@case " $(BENCH) " in "  "|*" memory "*) bash bench/bench_memory.sh $(BUILD);; esac

# The window's costs under Xvfb with software rendering: frame cost at
# detail levels 1 and 3, idle CPU, frames and steps per second, and the cost
# of agents up close.
bench-window: test-deps build
	@cmake --build $(BUILD) -j $(JOBS) --target bench_frame agents_frame_bench
	@xvfb-run -a -s "-screen 0 1024x768x24" ./$(BUILD)/bench_frame
	@bash bench/bench_window.sh $(BUILD)
	@bash bench/bench_agents.sh $(BUILD)

clean:
	rm -rf $(BUILD) build-asan build-tsan build-fuzz
