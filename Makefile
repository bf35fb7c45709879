# Human entry points; the real build is CMake + Ninja in build/.
BUILD_DIR ?= build
JOBS ?= $(shell nproc)

.PHONY: deps configure build run test bench install install-devtools deb fuzz clean

deps:
	@./scripts/install-deps

configure: deps
	@[ -f $(BUILD_DIR)/build.ninja ] || cmake -S . -B $(BUILD_DIR) -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo

build: configure
	@cmake --build $(BUILD_DIR) -j $(JOBS)

# The demo runs two programs: build only those (make test builds the tests).
run: configure
	@cmake --build $(BUILD_DIR) -j $(JOBS) --target korvelund-lua korvelund-devhub
	@./scripts/run-demo $(BUILD_DIR)

test: build
	@cd $(BUILD_DIR) && ctest --output-on-failure -j $(JOBS)

bench: build
	@./scripts/run-bench $(BUILD_DIR)

# The service and korvelund-ctl, stripped, with the systemd unit, the default configuration in
# /etc/korvelund-lua (where missing), man pages, bash completion and the documents: the layout
# of the Debian package (cmake/packaging.cmake), under $(DESTDIR)$(PREFIX) and $(DESTDIR)/etc.
PREFIX ?= /usr/local

install: configure
	@cmake --build $(BUILD_DIR) -j $(JOBS) --target korvelund-lua korvelund-ctl kl_package_files
	@cmake --install $(BUILD_DIR) --prefix $(PREFIX) --strip

# The development hub and the load tool, which neither `make install` nor the package holds.
install-devtools: configure
	@cmake --build $(BUILD_DIR) -j $(JOBS) --target korvelund-devhub korvelund-load
	@cmake --install $(BUILD_DIR) --prefix $(PREFIX) --component devtools --strip

# build/korvelund-lua_<version>_<arch>.deb and its -dbgsym package of debug symbols.
deb: configure
	@cmake --build $(BUILD_DIR) -j $(JOBS) --target korvelund-lua korvelund-ctl kl_package_files
	@cd $(BUILD_DIR) && cpack -G DEB

# Coverage-guided fuzzing of the readers of untrusted bytes with clang's libFuzzer, in a build dir
# of its own; not part of `make test`, which replays the seed corpora only.
FUZZ_DIR ?= build-fuzz
FUZZ_SECONDS ?= 30
FUZZ_TARGETS ?= json yaml versions wire http
FUZZ_FLAGS := -fsanitize=fuzzer-no-link,address,undefined -fno-sanitize-recover=undefined -fno-omit-frame-pointer
# The code needs C++23's std::expected, which clang reads from libstdc++ only from version 19 on.
FUZZ_CXX ?= clang++-19

fuzz: deps
	@mkdir -p $(FUZZ_DIR) && printf 'extern "C" int LLVMFuzzerTestOneInput(const unsigned char*, unsigned long) { return 0; }\n' | \
		$(FUZZ_CXX) -x c++ -fsanitize=fuzzer - -o $(FUZZ_DIR)/toolchain-check 2>/dev/null || \
		{ echo "make fuzz: $(FUZZ_CXX) with libFuzzer not found; install it with ./scripts/install-deps --fuzz" >&2; exit 1; }
	@[ -f $(FUZZ_DIR)/build.ninja ] || cmake -S . -B $(FUZZ_DIR) -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
		-DCMAKE_CXX_COMPILER=$(FUZZ_CXX) -DKL_LIBFUZZER=ON -DCMAKE_CXX_FLAGS="$(FUZZ_FLAGS)"
	@cmake --build $(FUZZ_DIR) -j $(JOBS) $(addprefix --target fuzz_,$(FUZZ_TARGETS))
	@./fuzz/run $(FUZZ_DIR) $(FUZZ_SECONDS) $(FUZZ_TARGETS)

clean:
	rm -rf $(BUILD_DIR)
