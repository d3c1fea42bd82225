# Thin wrapper: every target installs what is missing, then configures and builds.
BUILD ?= build
JOBS ?= $(shell nproc 2>/dev/null || echo 2)

.PHONY: deps configure build run test bench fuzz sanitize install clean

# Seconds each fuzz target runs in `make fuzz`.
SECONDS ?= 60

deps:
	./scripts/install-deps

configure: deps
	cmake -S . -B $(BUILD) -G Ninja

build: configure
	cmake --build $(BUILD) -j $(JOBS)

# Starts the program in the current folder: make run ARGS='--join-party abc123'. It builds only
# what the program runs (zanfold, zanfold-mcp, zanfold-relay; the build tree links the pinned pi as
# pi/), never the tests.
run: configure
	cmake --build $(BUILD) -j $(JOBS) --target zanfold zanfold-mcp zanfold-relay
	$(BUILD)/zanfold $(ARGS)

# The benchmarks are built (not run) too, so a change that breaks one fails here.
test: build
	cmake --build $(BUILD) -j $(JOBS) --target benchmarks
	./scripts/check-layers
	./scripts/check-format
	./scripts/run-tests $(BUILD)

# Every fuzz target (clang, libFuzzer, sanitizers) for $(SECONDS) s, then the kill test with 200
# rounds; fails on any finding. The fuzzing build goes to build-fuzz.
fuzz: configure
	FUZZ_SECONDS=$(SECONDS) ./scripts/run-fuzz $(BUILD)

# The threading tests (run time, paint pool and bands, band fonts, frame work, layer images) built
# with ThreadSanitizer (clang) in build-tsan; fails on any data race. Not part of `make test`.
sanitize: deps
	./scripts/run-sanitize

bench: configure
	cmake --build $(BUILD) -j $(JOBS) --target run-benchmarks

# Installs the programs (stripped), their manual pages, the licences, the desktop entry, the icons,
# the metainfo and the relay's units under $(PREFIX): make install PREFIX=$$HOME/.local
# (DESTDIR=… stages it for a package). It prints the installed size.
PREFIX ?= /usr/local
install: deps
	cmake -S . -B $(BUILD) -G Ninja -DCMAKE_INSTALL_PREFIX=$(abspath $(PREFIX))
	cmake --build $(BUILD) -j $(JOBS) --target installed_parts
	cmake --install $(BUILD) --strip

clean:
	rm -rf $(BUILD)
