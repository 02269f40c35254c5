#ifndef ORVANE_LAMBDA_EXPORT_ROAD_HPP
#define ORVANE_LAMBDA_EXPORT_ROAD_HPP

// The export road of rowcaster: the range line from standard input, the
// table from the directory archive named on the command line, one flushed
// base64 pickle line per row on standard output.

namespace orvane {
namespace lambda {

class interruption_watch;

// How rows become pickles. Both give the same bytes and the same errors.
enum class row_road {
  // Pickled straight from the values where the row pickler covers them,
  // through the interpreter for the other rows.
  direct,
  // Every row through the interpreter: PyObject_FromFlex, the row dict and
  // cPickle.dumps. The reference the direct road is tested against.
  reference,
};

// The whole run: returns the exit status (0 done, 1 usage, 2 failed after
// the lines already written, the error described on standard error). SIGINT
// and SIGTERM end the process by that signal instead: `interruption` is the
// watch that the program set up first thing, before anything that takes
// time, so that a signal from its first moment on ends the run that way.
int run_export(int argc, char** argv, row_road road, interruption_watch& interruption);

}  // namespace lambda
}  // namespace orvane

#endif
