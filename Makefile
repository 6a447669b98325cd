# Thin wrapper over CMake. `make run` starts the demo, `make test` builds and runs every test.
BUILD_DIR ?= build
BUILD_TYPE ?= RelWithDebInfo
JOBS ?= $(shell nproc)
WERROR := $(if $(CI),ON,OFF)
CMAKE_FLAGS ?=

PREFIX ?= /usr/local

SOAK_SECONDS ?=
FUZZ_SECONDS ?= 25

.PHONY: all deps configure build test run bench install clean format sanitize-asan sanitize-tsan \
	soak fuzz test-usb-vm test-usb-vm-gadget test-usb-vm-redir deb test-deb

all: build

deps:
	@scripts/install-deps.sh

configure: deps
	cmake -S . -B $(BUILD_DIR) -G Ninja -DCMAKE_BUILD_TYPE=$(BUILD_TYPE) -DPELMOR_WERROR=$(WERROR) $(CMAKE_FLAGS)

build: configure
	cmake --build $(BUILD_DIR) -j $(JOBS)

test: build
	ctest --test-dir $(BUILD_DIR) --output-on-failure -j $(JOBS) --timeout 600

run: build
	@scripts/run-demo.sh $(BUILD_DIR)

install: build
	cmake --install $(BUILD_DIR) --prefix $(PREFIX)

# The libusb path through a real kernel USB stack in a QEMU guest, two ways: pelmor-gadget on
# dummy_hcd (one unit, the device side too), and sixteen pelmor-redir units on xHCI. Both run;
# the target fails when either does.
test-usb-vm: build
	@status=0; \
	scripts/usb-vm/run.sh $(BUILD_DIR) || status=1; \
	scripts/usb-vm/run-redir.sh $(BUILD_DIR) || status=1; \
	exit $$status

test-usb-vm-gadget: build
	scripts/usb-vm/run.sh $(BUILD_DIR)

test-usb-vm-redir: build
	scripts/usb-vm/run-redir.sh $(BUILD_DIR)

# Debian packages from the tree (debhelper), checked with lintian, into build-deb/.
deb: deps
	scripts/deb/build.sh build-deb

# Installs the packages on this machine, uses them as an installed user would, purges them.
test-deb: deb
	scripts/deb/test-installed.sh build-deb

# The long soak, outside CTest's time-out (the short one runs with the tests).
soak: build
	@scripts/soak.sh $(BUILD_DIR) $(SOAK_SECONDS)

# libFuzzer targets, built with clang on their own, each run for FUZZ_SECONDS.
fuzz: deps
	CXX=clang++-14 cmake -S fuzz -B build-fuzz -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo
	cmake --build build-fuzz -j $(JOBS)
	@scripts/fuzz.sh build-fuzz $(FUZZ_SECONDS)

bench: build
	@scripts/run-bench.sh $(BUILD_DIR)

# Library and simulator tests under AddressSanitizer + UndefinedBehaviorSanitizer, then ThreadSanitizer.
sanitize-asan: deps
	cmake -S . -B build-asan -G Ninja -DCMAKE_BUILD_TYPE=Debug -DPELMOR_WERROR=$(WERROR) -DPELMOR_SANITIZE=address -DPELMOR_BUILD_GUI=OFF
	cmake --build build-asan -j $(JOBS)
	ctest --test-dir build-asan --output-on-failure -j $(JOBS) -L sanitize --timeout 900

sanitize-tsan: deps
	cmake -S . -B build-tsan -G Ninja -DCMAKE_BUILD_TYPE=Debug -DPELMOR_WERROR=$(WERROR) -DPELMOR_SANITIZE=thread -DPELMOR_BUILD_GUI=OFF
	cmake --build build-tsan -j $(JOBS)
	ctest --test-dir build-tsan --output-on-failure -j $(JOBS) -L sanitize --timeout 900

format:
	git ls-files '*.cpp' '*.h' | xargs clang-format -i

clean:
	rm -rf $(BUILD_DIR) build-asan build-tsan build-fuzz build-deb
