# Human entry points; the real build is CMake + Ninja in build/.
BUILD_DIR ?= build
JOBS ?= $(shell nproc)

.PHONY: deps configure build run test bench fuzz clean

deps:
	@./scripts/install-deps

configure: deps
	@[ -f $(BUILD_DIR)/build.ninja ] || cmake -S . -B $(BUILD_DIR) -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo

build: configure
	@cmake --build $(BUILD_DIR) -j $(JOBS)

run: build
	@./scripts/run-demo $(BUILD_DIR)

test: build
	@cd $(BUILD_DIR) && ctest --output-on-failure -j $(JOBS)

bench: build
	@./scripts/run-bench $(BUILD_DIR)

# Coverage-guided fuzzing of the readers of untrusted bytes with clang's libFuzzer, in a build dir
# of its own; not part of `make test`, which replays the seed corpora only.
FUZZ_DIR ?= build-fuzz
FUZZ_SECONDS ?= 30
FUZZ_TARGETS ?= json yaml versions wire http
FUZZ_FLAGS := -fsanitize=fuzzer-no-link,address,undefined -fno-sanitize-recover=undefined -fno-omit-frame-pointer

fuzz: deps
	@command -v clang++ >/dev/null 2>&1 && ls "$$(clang++ --print-runtime-dir)"/libclang_rt.fuzzer*.a >/dev/null 2>&1 || \
		{ echo "make fuzz: clang++ with libFuzzer not found; install it with ./scripts/install-deps --fuzz" >&2; exit 1; }
	@[ -f $(FUZZ_DIR)/build.ninja ] || cmake -S . -B $(FUZZ_DIR) -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
		-DCMAKE_CXX_COMPILER=clang++ -DKL_LIBFUZZER=ON -DCMAKE_CXX_FLAGS="$(FUZZ_FLAGS)"
	@cmake --build $(FUZZ_DIR) -j $(JOBS) $(addprefix --target fuzz_,$(FUZZ_TARGETS))
	@./fuzz/run $(FUZZ_DIR) $(FUZZ_SECONDS) $(FUZZ_TARGETS)

clean:
	rm -rf $(BUILD_DIR)
