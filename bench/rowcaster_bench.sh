#!/bin/sh
# One command for the rowcaster export benchmark (bench/rowcaster_export.cpp):
#
#   bench/rowcaster_bench.sh [benchmark flags]
#
# Builds rowcaster, the benchmark and its floor writer in Release without
# sanitizers (in $BUILD, default build-bench) and runs it. It writes a mixed
# and a plain table of 1M rows, the every-kind sample table of 300,000 rows
# (the one `rowcaster_sample_table DIR 300000` writes) and a mixed table of
# 10M rows under $TMPDIR (about 2 GB, removed at the end) and reports, in CPU
# seconds, rowcaster against the floor (the same lines written one write
# each), a Python 2.7 loop over the same rows and a Python 2.7 reader of the
# lines; the time to export one row against starting python2.7 with cPickle
# and base64; ten rows from the middle and the end of the 10M-row table
# against rows 0:10; rowcaster's peak memory on 1M and 10M rows; and the
# ratios of all these in BM_summary. Every timed process is spawned without
# copying the benchmark process. The core count and the load come first and
# last: the figures mean little without them.
set -eu
cd "$(dirname "$0")/.."
BUILD=${BUILD:-build-bench}
cmake -S . -B "$BUILD" -G Ninja -DCMAKE_BUILD_TYPE=Release -DORV_BENCH=ON -DORV_TESTS=OFF >/dev/null
cmake --build "$BUILD" -j "${JOBS:-$(nproc)}" --target rowcaster bench_rowcaster_export bench_rowcaster_line_writer
echo "cores: $(nproc); load: $(cut -d' ' -f1-3 /proc/loadavg)"
# The same CPython 2.7 the build embeds: under the pyenv root, else on the PATH.
if [ -z "${PYTHON27:-}" ]; then
  PYTHON27="${PYENV_ROOT:-$HOME/.pyenv}/versions/2.7.18/bin/python2.7"
  [ -x "$PYTHON27" ] || PYTHON27=$(command -v python2.7)
fi
ROWCASTER_BIN="$PWD/$BUILD/src/rowcaster" \
PYTHON27="$PYTHON27" \
PYTHONPATH="$PWD/python" \
  "$BUILD/bench/bench_rowcaster_export" "$@"
echo "cores: $(nproc); load at the end: $(cut -d' ' -f1-3 /proc/loadavg)"
