# Thin wrapper: every target installs what is missing, then configures and builds.
BUILD ?= build
JOBS ?= $(shell nproc 2>/dev/null || echo 2)

.PHONY: deps configure build run test bench clean

deps:
	./scripts/install-deps

configure: deps
	cmake -S . -B $(BUILD) -G Ninja

build: configure
	cmake --build $(BUILD) -j $(JOBS)

# Starts the program in the current folder: make run ARGS='--join-party abc123'
run: build
	$(BUILD)/zanfold $(ARGS)

test: build
	./scripts/check-layers
	./scripts/run-tests $(BUILD)

bench: configure
	cmake --build $(BUILD) -j $(JOBS) --target run-benchmarks

clean:
	rm -rf $(BUILD)
