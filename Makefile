# Human entry points; the real build is CMake + Ninja in build/.
BUILD_DIR ?= build
JOBS ?= $(shell nproc)

.PHONY: deps configure build run test bench install fuzz clean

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

# The two programs into $(DESTDIR)$(PREFIX)/bin and the systemd unit into
# $(DESTDIR)$(UNITDIR), with ExecStart pointing at the installed service; and, when the service
# folder has no configuration yet, one that turns the admin API's access tokens on.
PREFIX ?= /usr/local
BINDIR ?= $(PREFIX)/bin
UNITDIR ?= $(PREFIX)/lib/systemd/system
DOCDIR ?= $(PREFIX)/share/doc/korvelund-lua
STATEDIR = /var/lib/korvelund-lua

install: configure
	@cmake --build $(BUILD_DIR) -j $(JOBS) --target korvelund-lua korvelund-devhub
	install -d $(DESTDIR)$(BINDIR) $(DESTDIR)$(UNITDIR) $(DESTDIR)$(DOCDIR)/docs
	install -m 0755 $(BUILD_DIR)/korvelund-lua $(BUILD_DIR)/korvelund-devhub $(DESTDIR)$(BINDIR)/
	sed -e 's|@BINDIR@|$(BINDIR)|g' -e 's|/usr/local/share/doc/korvelund-lua|$(DOCDIR)|g' \
		packaging/korvelund-lua.service > $(DESTDIR)$(UNITDIR)/korvelund-lua.service
	chmod 0644 $(DESTDIR)$(UNITDIR)/korvelund-lua.service
	install -m 0644 README.md $(DESTDIR)$(DOCDIR)/
	install -m 0644 docs/*.md docs/*.png $(DESTDIR)$(DOCDIR)/docs/
	[ -e $(DESTDIR)$(STATEDIR)/config.yml ] || install -D -m 0644 packaging/config.yml $(DESTDIR)$(STATEDIR)/config.yml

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
