# Quick start:  make run   (set up, build, start the program)
#               make test  (set up, build, run the whole test suite)
#               make deb   (build reelcatch_<version>_<arch>.deb here)
BUILD ?= build
ASAN_BUILD ?= build-asan
ASAN_GUI_BUILD ?= build-asan-gui
JOBS ?= $(shell nproc)

.PHONY: all setup configure build run test sanitize sanitize-gui bench deb format clean

all: build

# Running needs only the build's packages; the test tools come with `make test`.
SETUP_FLAGS ?=
test bench: SETUP_FLAGS = --test

setup:
	@scripts/setup $(SETUP_FLAGS)

configure: setup
	cmake -S . -B $(BUILD) $(if $(wildcard $(BUILD)/CMakeCache.txt),,$(shell command -v ninja >/dev/null 2>&1 && echo "-G Ninja")) -DCMAKE_BUILD_TYPE=RelWithDebInfo

build: configure
	cmake --build $(BUILD) -j $(JOBS)
	@scripts/setup --grant $(BUILD)/app/Core.dll

run: build
	scripts/run-program $(BUILD)/app/reelcatch

test: build
	cd $(BUILD) && ctest --output-on-failure -j $(JOBS)

# The Qt-free core and its tests under AddressSanitizer and UndefinedBehaviorSanitizer.
sanitize: setup
	cmake -S . -B $(ASAN_BUILD) $(if $(wildcard $(ASAN_BUILD)/CMakeCache.txt),,$(shell command -v ninja >/dev/null 2>&1 && echo "-G Ninja")) -DCMAKE_BUILD_TYPE=Debug -DRC_CORE_ONLY=ON -DRC_SANITIZE=ON
	cmake --build $(ASAN_BUILD) -j $(JOBS)
	cd $(ASAN_BUILD) && ASAN_OPTIONS=halt_on_error=1 UBSAN_OPTIONS=halt_on_error=1:print_stacktrace=1 ctest --output-on-failure -j $(JOBS)

# The GUI test of messages shown while offers come and go, with the program's libraries
# under AddressSanitizer and UndefinedBehaviorSanitizer (Qt itself is not instrumented, so
# leaks inside Qt are not reported: detect_leaks=0).
sanitize-gui: setup
	cmake -S . -B $(ASAN_GUI_BUILD) $(if $(wildcard $(ASAN_GUI_BUILD)/CMakeCache.txt),,$(shell command -v ninja >/dev/null 2>&1 && echo "-G Ninja")) -DCMAKE_BUILD_TYPE=Debug -DRC_SANITIZE=ON
	cmake --build $(ASAN_GUI_BUILD) -j $(JOBS) --target app_message_while_offer_test
	cd $(ASAN_GUI_BUILD) && ASAN_OPTIONS=halt_on_error=1:detect_leaks=0 UBSAN_OPTIONS=halt_on_error=1:print_stacktrace=1 ctest --output-on-failure -R app_message_while_offer_test

bench: build
	cmake --build $(BUILD) --target bench

# CPack packs this build's install rules (packaging/); the package lands here.
deb: build
	cd $(BUILD) && cpack -G DEB -B $(CURDIR)/$(BUILD)/package
	cp $(BUILD)/package/reelcatch_*.deb .

format:
	cmake --build $(BUILD) --target format

clean:
	rm -rf $(BUILD) $(ASAN_BUILD) $(ASAN_GUI_BUILD)
