#!/bin/sh
# One command for the CSV import benchmark (bench/csv_import.cpp):
#
#   bench/csv_import_bench.sh [benchmark flags]
#
# Builds the benchmark in Release without sanitizers (in $BUILD, default
# build-bench) and runs it. It generates a CSV of about 1 GB (10M rows) and
# one of about 2 GB under $TMPDIR (removed at the end; about 6 GB of free
# space needed with the tables and the sqlite database), and reports rows/s,
# MB/s, peak memory, processor seconds and the load average of our import at
# one parse task and at all cores, of the floor (the file read and split into
# lines, nothing parsed), of pandas.read_csv (C engine) and of sqlite3's
# .import, each gated on equal results. On a shared machine run it when the
# load is low, and read the figures of one run together. Needs /usr/bin/python3 with pandas and the sqlite3 program
# (Debian: apt-get install python3-pandas sqlite3).
set -eu
cd "$(dirname "$0")/.."
BUILD=${BUILD:-build-bench}
for need in /usr/bin/python3 sqlite3; do
  command -v "$need" >/dev/null || { echo "missing: $need (apt-get install python3-pandas sqlite3)" >&2; exit 1; }
done
/usr/bin/python3 -c "import pandas" 2>/dev/null || { echo "missing: python3-pandas" >&2; exit 1; }
cmake -S . -B "$BUILD" -G Ninja -DCMAKE_BUILD_TYPE=Release -DORV_BENCH=ON -DORV_TESTS=OFF >/dev/null
cmake --build "$BUILD" -j "${JOBS:-$(nproc)}" --target bench_csv_import
"$BUILD/bench/bench_csv_import" "$@"
