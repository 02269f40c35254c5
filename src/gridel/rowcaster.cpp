// rowcaster: exports one row range of a stored table as lines of base64 text,
// each a protocol-2 pickle of the row's dict from column name to value.
//
//   rowcaster <gridel location>   with "first:end" on standard input
//
// Rows come out in order, one flushed line each, so a reader can consume them
// while the export runs. Any error ends the run with status 2 after the lines
// already written; Python errors are described on standard error.
#include <lambda/export_road.hpp>

int main(int argc, char** argv) {
  return orvane::lambda::run_export(argc, argv, orvane::lambda::row_road::direct);
}
