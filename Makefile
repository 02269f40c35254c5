# Entry points for people and CI. `make test` works on a fresh machine.
BUILD ?= build
JOBS ?= $(shell nproc)
CMAKE_FLAGS ?=

.PHONY: deps configure build test bench clean test-differential

deps:
	./scripts/install-deps

configure: deps
	cmake -S . -B $(BUILD) -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DORV_SANITIZE=ON $(CMAKE_FLAGS)

build: configure
	cmake --build $(BUILD) -j $(JOBS)

test: build
	cd $(BUILD) && OMP_NUM_THREADS=4 ctest --output-on-failure -j $(JOBS) --timeout 600

# A longer differential run of rowcaster's row pickler against the
# interpreter's road, on random rows from a fresh seed (printed, and
# repeatable with DIFF_SEED=<seed>).
DIFF_ROWS ?= 50000
DIFF_SEED ?= random
test-differential: build
	cd $(BUILD)/testrun/lambda && ORV_DIFFERENTIAL_ROWS=$(DIFF_ROWS) ORV_DIFFERENTIAL_SEED=$(DIFF_SEED) \
	  ../../tests/lambda/test_lambda --gtest_filter='row_pickler_test.random*'

bench: deps
	cmake -S . -B build-bench -G Ninja -DCMAKE_BUILD_TYPE=Release -DORV_BENCH=ON -DORV_TESTS=OFF
	cmake --build build-bench -j $(JOBS)

clean:
	rm -rf $(BUILD) build-bench

# `make demo`: builds rowcaster, writes a small sample table with a column of
# every kind, exports rows 2 to 5 of it and prints them decoded by Python 2.7
# (and by Python 3 when it is installed).
PYENV_ROOT ?= $(HOME)/.pyenv
PYTHON27 ?= $(firstword $(wildcard $(PYENV_ROOT)/versions/2.7.18/bin/python2.7) python2.7)
DEMO_DIR = $(BUILD)/demo
DEMO_ENV = PYTHONPATH=$(CURDIR)/python ASAN_OPTIONS=detect_leaks=0

.PHONY: demo
demo: configure
	cmake --build $(BUILD) -j $(JOBS) --target rowcaster rowcaster_sample_table
	rm -rf $(DEMO_DIR) && mkdir -p $(DEMO_DIR)
	$(DEMO_ENV) $(BUILD)/tests/rowcaster/rowcaster_sample_table $(DEMO_DIR)/table 8
	echo "2:6" | $(DEMO_ENV) $(BUILD)/src/rowcaster $(DEMO_DIR)/table > $(DEMO_DIR)/rows.txt
	@echo "--- rowcaster output ($(DEMO_DIR)/rows.txt):"
	@cat $(DEMO_DIR)/rows.txt
	@echo "--- decoded by Python 2.7 (cPickle.loads(base64.b64decode(line))):"
	$(DEMO_ENV) $(PYTHON27) -m orvane_util.rowlines < $(DEMO_DIR)/rows.txt
	@if command -v python3 >/dev/null; then \
	  echo "--- decoded by Python 3 (pickle, encoding=\"bytes\"):"; \
	  $(DEMO_ENV) python3 -m orvane_util.rowlines bytes < $(DEMO_DIR)/rows.txt; fi
