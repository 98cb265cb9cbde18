# One-command entry points. Each first makes sure the build dependencies are installed.

BUILD ?= build
SANITIZE_BUILD ?= build-sanitize
TSAN_BUILD ?= build-tsan
PACKAGE_BUILD ?= build-package
JOBS ?= $(shell nproc)
CMAKE_FLAGS ?=
ifeq ($(CI),true)
CMAKE_FLAGS += -DUDPCHAT_WERROR=ON
endif

.PHONY: all setup build run test sanitize tsan bench fuzz install package clean

all: build

setup:
	@scripts/setup

# Configures every time, which is cheap: flags given on a later call (CI's -DUDPCHAT_WERROR=ON,
# say) reach an existing build folder instead of being ignored.
build: setup
	cmake -S . -B $(BUILD) -DCMAKE_BUILD_TYPE=RelWithDebInfo $(CMAKE_FLAGS)
	cmake --build $(BUILD) -j $(JOBS)

run: build
	./$(BUILD)/udpchat

test: build
	ctest --test-dir $(BUILD) --output-on-failure -j $(JOBS)

sanitize: setup
	cmake -S . -B $(SANITIZE_BUILD) -DCMAKE_BUILD_TYPE=Debug -DUDPCHAT_SANITIZE=ON -DUDPCHAT_BENCH=OFF $(CMAKE_FLAGS)
	cmake --build $(SANITIZE_BUILD) -j $(JOBS)
	ASAN_OPTIONS=detect_leaks=1 UBSAN_OPTIONS=print_stacktrace=1 \
	  ctest --test-dir $(SANITIZE_BUILD) --output-on-failure -j $(JOBS) -LE e2e

# The sockets layer's tests, its reading threads among them, under ThreadSanitizer.
tsan: setup
	cmake -S . -B $(TSAN_BUILD) -DCMAKE_BUILD_TYPE=Debug -DUDPCHAT_TSAN=ON -DUDPCHAT_BENCH=OFF $(CMAKE_FLAGS)
	cmake --build $(TSAN_BUILD) -j $(JOBS) --target winsock_tests
	TSAN_OPTIONS=halt_on_error=1 \
	  ctest --test-dir $(TSAN_BUILD) --output-on-failure -j $(JOBS) -R '^winsock_tests\.'

bench: build
	scripts/run-benchmarks $(BUILD)

# FUZZ_TIME: seconds for each fuzz target.
FUZZ_TIME ?= 60
FUZZ_TARGETS = fuzz_receive fuzz_form_loader fuzz_host_text fuzz_message_pieces \
	fuzz_notification_text fuzz_command_line fuzz_log_record fuzz_peer_address \
	fuzz_settings_text

fuzz: setup
	CXX=clang++ cmake -S . -B build-fuzz -DCMAKE_BUILD_TYPE=RelWithDebInfo -DUDPCHAT_FUZZ=ON -DUDPCHAT_BENCH=OFF -DBUILD_TESTING=OFF $(CMAKE_FLAGS)
	cmake --build build-fuzz -j $(JOBS) --target $(FUZZ_TARGETS)
	scripts/run-fuzz build-fuzz $(FUZZ_TIME)

install: build
	cmake --install $(BUILD)

# The Debian package, udpchat_VERSION_ARCH.deb here: a build of the program alone (no tests, no
# benchmarks) with Debian's hardening flags (all of them: bind-now too), packaged by CPack.
package: setup
	export DEB_BUILD_MAINT_OPTIONS=hardening=+all; \
	CXXFLAGS="$$(dpkg-buildflags --get CPPFLAGS) $$(dpkg-buildflags --get CXXFLAGS)" \
	LDFLAGS="$$(dpkg-buildflags --get LDFLAGS)" \
	  cmake -S . -B $(PACKAGE_BUILD) -DCMAKE_BUILD_TYPE=RelWithDebInfo -DCMAKE_INSTALL_PREFIX=/usr \
	  -DBUILD_TESTING=OFF -DUDPCHAT_BENCH=OFF $(CMAKE_FLAGS)
	cmake --build $(PACKAGE_BUILD) -j $(JOBS)
	rm -f $(PACKAGE_BUILD)/udpchat_*.deb udpchat_*.deb
	cd $(PACKAGE_BUILD) && cpack -G DEB
	cp $(PACKAGE_BUILD)/udpchat_*.deb .

clean:
	rm -rf $(BUILD) $(SANITIZE_BUILD) $(PACKAGE_BUILD) build-fuzz udpchat_*.deb
