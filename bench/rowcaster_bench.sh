#!/bin/sh
# One command for the rowcaster export benchmark (bench/rowcaster_export.cpp):
#
#   bench/rowcaster_bench.sh [benchmark flags]
#
# Builds rowcaster and the benchmark in Release without sanitizers (in
# $BUILD, default build-bench) and runs it. It writes a mixed and a plain
# table of 1M rows and a mixed table of 10M rows under $TMPDIR (about 2 GB,
# removed at the end) and reports, in CPU seconds, rowcaster against a
# Python 2.7 loop over the same rows, a plain C++ writer of the same lines
# (the floor) and a Python 2.7 reader of the lines; the time to export one
# row against starting python2.7 with cPickle and base64; rowcaster's peak
# memory on 1M and 10M rows; and the ratios of all these in BM_summary.
set -eu
cd "$(dirname "$0")/.."
BUILD=${BUILD:-build-bench}
cmake -S . -B "$BUILD" -G Ninja -DCMAKE_BUILD_TYPE=Release -DORV_BENCH=ON -DORV_TESTS=OFF >/dev/null
cmake --build "$BUILD" -j "${JOBS:-$(nproc)}" --target rowcaster bench_rowcaster_export
echo "cores: $(nproc)"
# The same CPython 2.7 the build embeds: under the pyenv root, else on the PATH.
if [ -z "${PYTHON27:-}" ]; then
  PYTHON27="${PYENV_ROOT:-$HOME/.pyenv}/versions/2.7.18/bin/python2.7"
  [ -x "$PYTHON27" ] || PYTHON27=$(command -v python2.7)
fi
ROWCASTER_BIN="$PWD/$BUILD/src/rowcaster" \
PYTHON27="$PYTHON27" \
PYTHONPATH="$PWD/python" \
  "$BUILD/bench/bench_rowcaster_export" "$@"
