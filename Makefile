# make run    install what is missing, build, start the application
# make test   the same, then every test (the C++ tests under ASan and UBSan,
#             the concurrent ones under ThreadSanitizer as well)
# make build  install what is missing and build
# make bench  build optimised and print each figure with its baseline

JOBS ?= $(shell nproc)
CMAKE_FLAGS = -G Ninja -DCMAKE_EXPORT_COMPILE_COMMANDS=ON
# Threads are checked on the programs that run many calls at once.
TSAN_TARGETS = dravo-cli commands_tests cli_tests

.PHONY: deps build build-asan build-tsan run test bench clean

deps:
	@./scripts/install-deps

build: deps
	@cmake -S . -B build $(CMAKE_FLAGS) -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
	@cmake --build build -j $(JOBS)

build-asan: deps
	@cmake -S . -B build-asan $(CMAKE_FLAGS) -DCMAKE_BUILD_TYPE=Debug -DDRAVO_SANITIZE=ON -DDRAVO_BENCH=OFF >/dev/null
	@cmake --build build-asan -j $(JOBS)

build-tsan: deps
	@cmake -S . -B build-tsan $(CMAKE_FLAGS) -DCMAKE_BUILD_TYPE=RelWithDebInfo -DDRAVO_TSAN=ON -DDRAVO_BENCH=OFF >/dev/null
	@cmake --build build-tsan -j $(JOBS) --target $(TSAN_TARGETS)

run: build
	@echo "The window is not built yet: starting the headless command bridge build/dravo-cli."
	@echo 'Type one request a line, e.g. {"id":1,"cmd":"open_qvd","args":{"path":"/path/to/file.qvd"}}'
	@./build/dravo-cli

test: build build-asan build-tsan
	@ASAN_OPTIONS=detect_leaks=1:abort_on_error=1 UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 \
	  ctest --test-dir build-asan --output-on-failure -j $(JOBS)
	@echo "Under ThreadSanitizer:"
	@TSAN_OPTIONS=halt_on_error=1:second_deadlock_stack=1 \
	  ctest --test-dir build-tsan --output-on-failure -j $(JOBS) -L 'commands|cli'

bench: build
	@./build/dravo_bench

clean:
	rm -rf build build-asan build-tsan
