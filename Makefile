# The two everyday commands: `make run` and `make test`.
BUILD ?= build
JOBS ?= $(shell nproc)

.PHONY: all deps configure build run run-headless test bench bench-window clean

all: build

deps:
	@./tools/install-deps.sh

configure: deps
	@cmake -S . -B $(BUILD) -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null

build: configure
	@cmake --build $(BUILD) -j $(JOBS)

# Opens the window on a world seeded from the clock; headless when there is
# no window program or no display.
run: build
	@if [ -x $(BUILD)/morvane ] && [ -n "$$DISPLAY" ]; then ./$(BUILD)/morvane; \
	else ./$(BUILD)/morvane-sim --steps 2000 --threads 4; fi

run-headless: build
	@./$(BUILD)/morvane-sim --steps 2000 --threads 4

test: build
	@cd $(BUILD) && ctest --output-on-failure -j $(JOBS)

# Steps per second of the default and a 512 x 512 world on 1 and 4 threads,
# and the CPU use of a stopped world's parked pool.
bench: configure
	@cmake --build $(BUILD) -j $(JOBS) --target bench_steps
	@./$(BUILD)/bench_steps

# The window's costs under Xvfb with software rendering: frame cost at
# detail levels 1 and 3, idle CPU, frames and steps per second, and the cost
# of agents up close.
bench-window: build
	@cmake --build $(BUILD) -j $(JOBS) --target bench_frame agents_frame_bench
	@xvfb-run -a -s "-screen 0 1024x768x24" ./$(BUILD)/bench_frame
	@bash bench/bench_window.sh $(BUILD)
	@bash bench/bench_agents.sh $(BUILD)

clean:
	rm -rf $(BUILD) build-asan build-tsan build-fuzz
