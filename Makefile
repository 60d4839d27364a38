# Builds the product (x86) with its installer, the x64 build (and installer), the native test build
# and the same tests as 32-bit Linux programs. make dist leaves the release files in dist/.
# The end-to-end tests run the x86 product under 32-bit Wine; ZELKA_ARCH=x64 runs them on the x64 build.
BUILD   ?= build
JOBS    ?= $(shell nproc)
PYTHON  ?= /usr/bin/python3
CMAKE_GEN = -G Ninja
ZELKA_ARCH ?= x86

.PHONY: all deps build native i386 x64 x86 dist test unit unit-i386 thunk fuzz-smoke e2e e2e-x64-smoke api reference run bench soak simulate clean

all: build

deps:
	./scripts/install-deps.sh

$(BUILD)/native/build.ninja:
	cmake -S . -B $(BUILD)/native $(CMAKE_GEN) -DCMAKE_BUILD_TYPE=Debug

$(BUILD)/i386/build.ninja:
	cmake -S . -B $(BUILD)/i386 $(CMAKE_GEN) -DCMAKE_BUILD_TYPE=Debug -DCMAKE_TOOLCHAIN_FILE=cmake/linux-i386.cmake -DZELKA_SANITIZE=OFF

$(BUILD)/x64/build.ninja:
	cmake -S . -B $(BUILD)/x64 $(CMAKE_GEN) -DCMAKE_BUILD_TYPE=Release -DCMAKE_TOOLCHAIN_FILE=cmake/mingw-x64.cmake

$(BUILD)/x86/build.ninja:
	cmake -S . -B $(BUILD)/x86 $(CMAKE_GEN) -DCMAKE_BUILD_TYPE=Release -DCMAKE_TOOLCHAIN_FILE=cmake/mingw-x86.cmake

native: $(BUILD)/native/build.ninja
	ninja -C $(BUILD)/native -j $(JOBS)

i386: $(BUILD)/i386/build.ninja
	ninja -C $(BUILD)/i386 -j $(JOBS)

x64: $(BUILD)/x64/build.ninja
	ninja -C $(BUILD)/x64 -j $(JOBS)

x86: $(BUILD)/x86/build.ninja
	ninja -C $(BUILD)/x86 -j $(JOBS)

build: x86 x64 native i386

# The x86 installer, a zip of the same files and the debug files, every Windows file signed when
# ZELKA_SIGN_PFX names a certificate (cmake/Sign.cmake).
dist: x86
	ZELKA_DIST_DIR=$(abspath dist) ninja -C $(BUILD)/x86 dist

unit: native
	cd $(BUILD)/native && ctest --output-on-failure -j $(JOBS)

# The same unit tests built for i386 (without sanitizers) and run under qemu-i386.
unit-i386: i386
	cd $(BUILD)/i386 && ctest --output-on-failure -j $(JOBS)

# The x86 call thunk in a 32-bit Linux program under qemu-i386, against callees of both conventions.
thunk:
	tests/thunk/run.sh $(BUILD)/thunk

# A short bounded fuzzing run of the request body reader; longer runs: tests/fuzz/run.sh SECONDS.
fuzz-smoke:
	FUZZ_BUILD_DIR=$(BUILD)/fuzz tests/fuzz/run.sh 30

e2e: x64 x86
	ZELKA_ARCH=$(ZELKA_ARCH) ZELKA_BUILD=$(abspath $(BUILD)) $(PYTHON) -m pytest -q tests/e2e

# What only the x64 build shows, on it: the exception's name in a crash report (the emulator that
# runs 32-bit programs here hands Wine none), unwinding from tables to a thread's start, and its own
# call of the library's exports.
E2E_X64_SMOKE = tests/e2e/test_operations.py tests/e2e/test_binding.py tests/e2e/test_supervision.py \
	tests/e2e/test_symbolize.py
e2e-x64-smoke: x64 x86
	ZELKA_ARCH=x64 ZELKA_BUILD=$(abspath $(BUILD)) $(PYTHON) -m pytest -q $(E2E_X64_SMOKE)

# The API description: linted, a TypeScript client generated from it and compiled with a till's
# checkout (tsc --strict), and its rendered reference built again and compared with docs/api.html
# (make reference writes it). Its answers are checked against the program in tests/e2e/test_contract.py,
# the compiled checkout runs against it in tests/e2e/test_generated_client.py, the page's
# completeness in headless Chromium in tests/e2e/test_reference_page.py.
API_TOOLS = tools/api/node_modules/.bin
api: deps
	REDOCLY_TELEMETRY=off REDOCLY_SUPPRESS_UPDATE_NOTICE=true $(API_TOOLS)/redocly lint docs/openapi.yaml --config docs/redocly.yaml
	mkdir -p $(BUILD)
	tools/api/build-client.sh $(BUILD)/api-client
	tools/api/build-reference.sh $(BUILD)/api.html
	cmp -s $(BUILD)/api.html docs/api.html || { echo "docs/api.html is not the reference of docs/openapi.yaml: make reference" >&2; exit 1; }

reference: deps
	tools/api/build-reference.sh docs/api.html

test: deps build
	$(MAKE) api
	$(MAKE) unit
	$(MAKE) unit-i386
	$(MAKE) thunk
	$(MAKE) fuzz-smoke
	$(MAKE) e2e
	$(MAKE) e2e-x64-smoke

run: deps $(ZELKA_ARCH)
	ZELKA_ARCH=$(ZELKA_ARCH) ./scripts/run.sh $(ARGS)

bench: deps build
	$(PYTHON) bench/run.py
	ZELKA_BUILD=$(abspath $(BUILD)) $(PYTHON) bench/result_window.py

# Twenty minutes of mixed traffic under Wine, with bursts of 1,500 connections between its rounds
# (SECONDS=... for another length: SECONDS=7200 for two hours).
soak: deps x64
	ZELKA_BUILD=$(abspath $(BUILD)) $(PYTHON) bench/soak.py $(SECONDS)

# The operations under seeded schedules of faults for SECONDS (a quick run is one of the unit tests).
simulate: native
	$(BUILD)/native/tests/simulation/simulation --seconds $(or $(SECONDS),1800)

clean:
	rm -rf $(BUILD) dist
