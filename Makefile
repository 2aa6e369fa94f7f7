# Two commands do all the set-up on a fresh Debian 12 machine:
#   make run    builds and starts the game
#   make test   builds and runs every test (normal build, then a sanitizer build)

BUILD ?= build
ASAN_BUILD ?= build-asan
FUZZ_BUILD ?= build-fuzz
FUZZ_SECONDS ?= 180
FUZZ_SEED ?=
JOBS ?= $(shell nproc)
SUDO := $(shell [ "$$(id -u)" = 0 ] || echo sudo)
PACKAGES := cmake ninja-build g++ pkg-config liballegro4-dev libenet-dev libgtest-dev \
	libgmock-dev libbenchmark-dev allegro4-doc xvfb xdotool x11-apps imagemagick \
	clang libclang-rt-14-dev

.PHONY: deps build run test test-asan fuzz server clean

deps:
	@missing=$$(for p in $(PACKAGES); do dpkg -s $$p >/dev/null 2>&1 || echo $$p; done); \
	if [ -n "$$missing" ]; then \
	  echo "Installing:" $$missing; \
	  $(SUDO) apt-get update && \
	  DEBIAN_FRONTEND=noninteractive $(SUDO) apt-get install -y $$missing; \
	fi

build: deps
	cmake -S . -B $(BUILD) -G Ninja
	cmake --build $(BUILD) -j $(JOBS)

# The game runs in the build directory, where the build writes data/. A
# first run gets a config.ini that points the War Room at this machine.
run: build
	cd $(BUILD) && { [ -f config.ini ] || printf '[network]\nserver = 127.0.0.1\n' > config.ini; } && ./kestmoor

server: build
	$(BUILD)/server/kestmoor-lobby --bind 127.0.0.1 --port 36927

test: build
	ctest --test-dir $(BUILD) --output-on-failure -j $(JOBS)
	$(MAKE) test-asan
	$(MAKE) fuzz FUZZ_SECONDS=20 FUZZ_SEED=1

test-asan: deps
	cmake -S . -B $(ASAN_BUILD) -G Ninja -DKESTMOOR_SANITIZE=ON -DCMAKE_BUILD_TYPE=Debug
	cmake --build $(ASAN_BUILD) -j $(JOBS)
	ctest --test-dir $(ASAN_BUILD) -L 'unit|server' --output-on-failure -j $(JOBS)

# The libFuzzer targets of tests/fuzz, built with clang, each run for
# FUZZ_SECONDS from a copy of its corpus (findings in FUZZ_BUILD/fuzz-work).
fuzz: deps
	CC=clang CXX=clang++ cmake -S . -B $(FUZZ_BUILD) -G Ninja -DKESTMOOR_FUZZ=ON
	cmake --build $(FUZZ_BUILD) -j $(JOBS) --target fuzz_targets
	FUZZ_SEED=$(FUZZ_SEED) bash tests/fuzz/run_fuzzers.sh $(FUZZ_BUILD) $(FUZZ_SECONDS)

clean:
	rm -rf $(BUILD) $(ASAN_BUILD) $(FUZZ_BUILD)
