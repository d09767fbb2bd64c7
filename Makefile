# The two set-up commands: `make run` builds and starts the timer, `make test`
# builds and runs every test.
BUILD := build
SANITIZE_BUILD := build-sanitize
WINDOWS_BUILD := build-windows
JOBS := $(shell nproc 2>/dev/null || echo 2)

.PHONY: all build run test sanitize-test windows clean

all: build

build:
	@cmake -S . -B $(BUILD) >/dev/null
	@cmake --build $(BUILD) -j $(JOBS)

run: build
	@./$(BUILD)/talkbell

test: build
	ctest --test-dir $(BUILD) --output-on-failure -j $(JOBS)
	@$(MAKE) --no-print-directory sanitize-test

# The unit tests, and the end-to-end suites that need no other tool, again
# under AddressSanitizer and UndefinedBehaviorSanitizer.
sanitize-test:
	@if echo 'int main(){}' | $(CXX) -x c++ -fsanitize=address,undefined -o /dev/null - 2>/dev/null; then \
	  cmake -S . -B $(SANITIZE_BUILD) -DTALKBELL_SANITIZE=ON -DTALKBELL_WINDOWS=OFF >/dev/null && \
	  cmake --build $(SANITIZE_BUILD) -j $(JOBS) && \
	  ctest --test-dir $(SANITIZE_BUILD) -L 'unit|sanitizable' --output-on-failure -j $(JOBS); \
	elif [ "$$TALKBELL_REQUIRE_ALL_SUITES" = 1 ]; then \
	  echo "The sanitizer suite is required but $(CXX) has no sanitizer runtime"; exit 1; \
	else \
	  echo "SKIPPED: the sanitizer suite ($(CXX) has no sanitizer runtime)"; \
	fi

# The 32-bit Windows console program, cross-built with mingw-w64.
windows:
	@cmake -S . -B $(WINDOWS_BUILD) -DCMAKE_TOOLCHAIN_FILE=cmake/mingw-w64-i686.cmake \
	  -DCMAKE_BUILD_TYPE=Release >/dev/null
	@cmake --build $(WINDOWS_BUILD) -j $(JOBS)
	@echo "$(WINDOWS_BUILD)/talkbell.exe"

clean:
	rm -rf $(BUILD) $(SANITIZE_BUILD) $(WINDOWS_BUILD)
