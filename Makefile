# make run    install what is missing, build, start the application
# make test   the same, then every test (the C++ tests under ASan and UBSan,
#             the concurrent ones under ThreadSanitizer as well)
# make build  install what is missing and build
# make bench  build optimised and print each figure with its baseline
# make fuzz   fuzz the query engine with libFuzzer for FUZZ_SECONDS (60)
# make install    install under PREFIX (/usr/local), staged under DESTDIR
# make package    build the Debian package into build/

JOBS ?= $(shell nproc)
CMAKE_FLAGS = -G Ninja -DCMAKE_EXPORT_COMPILE_COMMANDS=ON
# Threads are checked on the programs that run many calls at once.
TSAN_TARGETS = dravo-cli commands_tests cli_tests catalog_tests base_tests export_tests query_tests

.PHONY: deps build build-asan build-tsan run test bench clean ui ui-test fuzz install package package-test

deps:
	@./scripts/install-deps

build: deps ui
	@cmake -S . -B build $(CMAKE_FLAGS) -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
	@cmake --build build -j $(JOBS)

build-asan: deps
	@cmake -S . -B build-asan $(CMAKE_FLAGS) -DCMAKE_BUILD_TYPE=Debug -DDRAVO_SANITIZE=ON -DDRAVO_BENCH=OFF >/dev/null
	@cmake --build build-asan -j $(JOBS)

build-tsan: deps
	@cmake -S . -B build-tsan $(CMAKE_FLAGS) -DCMAKE_BUILD_TYPE=RelWithDebInfo -DDRAVO_TSAN=ON -DDRAVO_BENCH=OFF >/dev/null
	@cmake --build build-tsan -j $(JOBS) --target $(TSAN_TARGETS)

run: build
	@./build/dravo

test: build build-asan build-tsan ui-test package-test
	@ASAN_OPTIONS=detect_leaks=1:abort_on_error=1 UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 \
	  ctest --test-dir build-asan --output-on-failure -j $(JOBS)
	@echo "Under ThreadSanitizer:"
	@TSAN_OPTIONS=halt_on_error=1:second_deadlock_stack=1 \
	  ctest --test-dir build-tsan --output-on-failure -j $(JOBS) -L 'commands|cli|catalog|base|export|query'

# The page: npm ci only when the lock file changed since the last install,
# the Vite build only when a source changed. CMake embeds ui/dist.
UI_SOURCES := $(shell find ui/src -type f 2>/dev/null) ui/index.html ui/vite.config.ts ui/tsconfig.json ui/package.json

ui/node_modules: ui/package-lock.json | deps
	@cd ui && npm ci --no-audit --no-fund
	@touch ui/node_modules

ui/dist/index.html: ui/node_modules $(UI_SOURCES)
	@cd ui && npm run build

ui: ui/dist/index.html

# Unit tests of the page, then the built page in Chromium against
# build/dravo-cli, and the real window driven through WebKitWebDriver.
ui-test: build
	@cd ui && npm test
	@cd ui && xvfb-run -a -s "-screen 0 1400x900x24" npm run e2e

PREFIX ?= /usr/local
install: build
	@DESTDIR="$(DESTDIR)" cmake --install build --prefix "$(PREFIX)"

package: build
	@cd build && cpack -G DEB >/dev/null
	@ls build/dravo_*.deb

# The package as a desktop sees it, without installing it: its files, the
# entry and the AppStream data validated, the QVD type recognised.
package-test: package
	@./scripts/check-package build

bench: build
	@./build/dravo_bench

# Arbitrary bytes as a QVD through open, value listing, loads and paging,
# under AddressSanitizer and UBSan, from seeds written by the test writer.
# New inputs gather in build-fuzz/query-corpus; a crash leaves its input in
# build-fuzz/query-artifacts/.
FUZZ_SECONDS ?= 60
FUZZ_CXX ?= clang++-19
fuzz:
	@./scripts/install-deps fuzz
	@cmake -S . -B build-fuzz $(CMAKE_FLAGS) -DCMAKE_BUILD_TYPE=RelWithDebInfo -DCMAKE_CXX_COMPILER=$(FUZZ_CXX) \
	  -DCMAKE_CXX_FLAGS=-fsanitize=fuzzer-no-link -DDRAVO_SANITIZE=ON -DDRAVO_FUZZ=ON -DDRAVO_TESTS=OFF \
	  -DDRAVO_BENCH=OFF >/dev/null
	@cmake --build build-fuzz -j $(JOBS) --target query_fuzzer query_fuzz_seeds
	@./build-fuzz/query_fuzz_seeds build-fuzz/query-seeds
	@mkdir -p build-fuzz/query-corpus build-fuzz/query-artifacts
	@ASAN_OPTIONS=allocator_may_return_null=1:detect_leaks=1 \
	  ./build-fuzz/query_fuzzer -max_total_time=$(FUZZ_SECONDS) -timeout=10 -rss_limit_mb=4096 \
	  -malloc_limit_mb=1000000 -artifact_prefix=build-fuzz/query-artifacts/ -print_final_stats=1 \
	  build-fuzz/query-corpus build-fuzz/query-seeds

clean:
	rm -rf build build-asan build-tsan build-fuzz ui/dist ui/node_modules
