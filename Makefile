# The two set-up commands: `make run` builds and starts the timer, `make test`
# builds and runs every test.
BUILD := build
SANITIZE_BUILD := build-sanitize
WINDOWS_BUILD := build-windows
FUZZ_BUILD := build-fuzz
FUZZ_SECONDS := 60
JOBS := $(shell nproc 2>/dev/null || echo 2)
# CMake's progress lines are enough; make's own directory lines are noise.
MAKEFLAGS += --no-print-directory
# The packages carry the time of the last commit, not the time of the build.
SOURCE_DATE_EPOCH ?= $(shell git log -1 --format=%ct 2>/dev/null)
export SOURCE_DATE_EPOCH

.PHONY: all build run test sanitize-test fuzz windows web deb zip clean

all: build

build:
	@cmake -S . -B $(BUILD) >/dev/null
	@cmake --build $(BUILD) -j $(JOBS)

# Only the program: the tests, benchmarks and the Windows program are built
# by `make test` and their own targets.
run:
	@cmake -S . -B $(BUILD) >/dev/null
	@cmake --build $(BUILD) --target talkbell -j $(JOBS)
	@./$(BUILD)/talkbell

test: build
	@if command -v emcc >/dev/null 2>&1; then \
	  $(MAKE) --no-print-directory web >/dev/null; \
	elif [ "$$TALKBELL_REQUIRE_ALL_SUITES" = 1 ]; then \
	  echo "The web suites are required but emscripten is not installed"; exit 1; \
	else \
	  echo "SKIPPED: the web page is not built (needs emscripten)"; \
	fi
	ctest --test-dir $(BUILD) --output-on-failure -j $(JOBS)
	@$(MAKE) --no-print-directory sanitize-test
	@$(MAKE) --no-print-directory fuzz

# Every suite again under AddressSanitizer and UndefinedBehaviorSanitizer,
# but memcheck, which cannot watch a sanitized program, the Windows
# program, the packages and the web page. libfaketime is preloaded ahead of the sanitizer runtime.
sanitize-test:
	@if echo 'int main(){}' | $(CXX) -x c++ -fsanitize=address,undefined -o /dev/null - 2>/dev/null; then \
	  cmake -S . -B $(SANITIZE_BUILD) -DTALKBELL_SANITIZE=ON -DTALKBELL_WINDOWS=OFF >/dev/null && \
	  cmake --build $(SANITIZE_BUILD) -j $(JOBS) && \
	  ASAN_OPTIONS=verify_asan_link_order=0 ctest --test-dir $(SANITIZE_BUILD) -LE 'wine|packages|web' -E Memcheck \
	    --output-on-failure -j $(JOBS); \
	elif [ "$$TALKBELL_REQUIRE_ALL_SUITES" = 1 ]; then \
	  echo "The sanitizer suite is required but $(CXX) has no sanitizer runtime"; exit 1; \
	else \
	  echo "SKIPPED: the sanitizer suite ($(CXX) has no sanitizer runtime)"; \
	fi

# The input fuzzer for a bounded time, from the seed corpus in the
# repository; new inputs go to a corpus in the build tree, and a finding
# (a crash file there) fails the run.
fuzz:
	@if echo 'extern "C" int LLVMFuzzerTestOneInput(const char*, unsigned long) { return 0; }' | \
	    clang++ -x c++ -fsanitize=fuzzer,address,undefined -o /dev/null - 2>/dev/null; then \
	  cmake -S . -B $(FUZZ_BUILD) -DCMAKE_CXX_COMPILER=clang++ -DTALKBELL_FUZZ=ON -DBUILD_TESTING=OFF \
	    -DTALKBELL_WINDOWS=OFF >/dev/null && \
	  cmake --build $(FUZZ_BUILD) -j $(JOBS) --target list_input_fuzzer >/dev/null && \
	  mkdir -p $(FUZZ_BUILD)/corpus $(FUZZ_BUILD)/findings && \
	  $(FUZZ_BUILD)/list_input_fuzzer -max_total_time=$(FUZZ_SECONDS) -print_final_stats=1 \
	    -artifact_prefix=$(FUZZ_BUILD)/findings/ $(FUZZ_BUILD)/corpus tests/fuzz/corpus \
	    >$(FUZZ_BUILD)/fuzz.log 2>&1; status=$$?; \
	  grep -E 'DONE|stat::|==[0-9]+==|SUMMARY' $(FUZZ_BUILD)/fuzz.log; \
	  if [ $$status != 0 ] || ls $(FUZZ_BUILD)/findings/* >/dev/null 2>&1; then \
	    echo "The fuzzer failed or found something: see $(FUZZ_BUILD)/fuzz.log and $(FUZZ_BUILD)/findings"; exit 1; \
	  fi; \
	elif [ "$$TALKBELL_REQUIRE_ALL_SUITES" = 1 ]; then \
	  echo "The fuzzer is required but clang with libFuzzer is not installed"; exit 1; \
	else \
	  echo "SKIPPED: the fuzzer (needs clang and libclang-rt-14-dev)"; \
	fi

# The 32-bit Windows console program, cross-built with mingw-w64.
windows:
	@cmake -S . -B $(WINDOWS_BUILD) -DCMAKE_TOOLCHAIN_FILE=cmake/mingw-w64-i686.cmake \
	  -DCMAKE_BUILD_TYPE=Release >/dev/null
	@cmake --build $(WINDOWS_BUILD) -j $(JOBS)
	@echo "$(WINDOWS_BUILD)/talkbell.exe"

# The web page: a static folder, built with Debian's emscripten, whose
# optimiser finds its Node.js modules under /usr/share/nodejs.
WEB_BUILD := build-emscripten
WEB_PAGE := build-web
web:
	@NODE_PATH=/usr/share/nodejs emcmake cmake -S . -B $(WEB_BUILD) -DCMAKE_BUILD_TYPE=MinSizeRel \
	  -DTALKBELL_WEB_OUTPUT=$(CURDIR)/$(WEB_PAGE) >/dev/null
	@NODE_PATH=/usr/share/nodejs cmake --build $(WEB_BUILD) -j $(JOBS)
	@echo "$(WEB_PAGE)/index.html"

# The Debian package of the native program, and the zip of the Windows one.
RELEASE_BUILD := build-release
deb:
	@cmake -S . -B $(RELEASE_BUILD) -DCMAKE_BUILD_TYPE=Release -DBUILD_TESTING=OFF -DTALKBELL_WINDOWS=OFF >/dev/null
	@cmake --build $(RELEASE_BUILD) -j $(JOBS) >/dev/null
	@cd $(RELEASE_BUILD) && cpack -G DEB | grep -o '[^/]*\.deb' | sed 's|^|$(RELEASE_BUILD)/|'

zip: windows
	@cd $(WINDOWS_BUILD) && cpack -G ZIP | grep -o '[^/]*\.zip' | sed 's|^|$(WINDOWS_BUILD)/|'

clean:
	rm -rf $(BUILD) $(SANITIZE_BUILD) $(WINDOWS_BUILD) $(RELEASE_BUILD) $(FUZZ_BUILD) $(WEB_BUILD) $(WEB_PAGE)
