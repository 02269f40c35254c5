#!/bin/sh
# One command for the dataframe benchmark (bench/dataframe_read_csv.cpp):
#
#   bench/dataframe_bench.sh [benchmark flags]
#
# Builds the benchmark in Release without sanitizers (in $BUILD, default
# build-bench) and runs it: dataframe_t::read_csv and pandas.read_csv of the
# same generated 100 MB CSV file (under $TMPDIR, removed at the end), gated
# on equal values, and the frame-to-table conversion in rows/s.
# Needs pandas for /usr/bin/python3 (Debian: apt-get install python3-pandas).
set -eu
cd "$(dirname "$0")/.."
BUILD=${BUILD:-build-bench}
PYTHON3=${PYTHON3:-/usr/bin/python3}
if ! "$PYTHON3" -c "import pandas" 2>/dev/null; then
  echo "dataframe_bench: pandas is missing for $PYTHON3 (apt-get install python3-pandas)" >&2
  exit 1
fi
cmake -S . -B "$BUILD" -G Ninja -DCMAKE_BUILD_TYPE=Release -DORV_BENCH=ON -DORV_TESTS=OFF >/dev/null
cmake --build "$BUILD" -j "${JOBS:-$(nproc)}" --target bench_dataframe_read_csv
echo "cores: $(nproc)"
PYTHON3="$PYTHON3" "$BUILD/bench/bench_dataframe_read_csv" "$@"
