# The two everyday commands: `make run` and `make test`.
BUILD ?= build
JOBS ?= $(shell nproc)

.PHONY: all deps configure build run run-headless test bench clean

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

bench: configure
	@cmake --build $(BUILD) -j $(JOBS) --target $(shell ls bench/bench_*.cpp 2>/dev/null | xargs -n1 basename | sed 's/\.cpp$$//')
	@for b in $(BUILD)/bench_*; do [ -x $$b ] && ./$$b; done

clean:
	rm -rf $(BUILD) build-asan build-tsan build-fuzz
