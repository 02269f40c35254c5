#ifndef ORVANE_FILEIO_TEMP_FILES_HPP
#define ORVANE_FILEIO_TEMP_FILES_HPP

// Unique local temporary files: <location>/orvane-<user>/<pid>/<number>.
// The per-process directories are removed when the process exits.

#include <atomic>
#include <cstddef>
#include <string>
#include <vector>

namespace orvane {

// The configured temporary locations, in order.
std::vector<std::string> get_temp_directories();
size_t num_temp_directories();

// A new temporary file name inside this process's directory (created with
// mode 0700 when needed). Only the name is made: the caller creates the file
// it writes, with create_temp_file, under this name or this name followed by
// a suffix without '/' (such as the extension of a downloaded file).
std::string get_temp_name();

// Creates the named temporary file (a name from get_temp_name, or that name
// followed by a suffix without '/') empty with mode 0600, whatever the umask,
// never through a symbolic link; a stale file of that name, left by an earlier
// process with the same id, is replaced. Writers then open it without
// creating it, so the file keeps its mode. False when it cannot be created.
bool create_temp_file(const std::string& name);

// Deletes a temporary file made by get_temp_name (or that name followed by a
// suffix without '/') and forgets it; false when no record matches.
bool delete_temp_file(std::string filename);
void delete_temp_files(std::vector<std::string> files);

// Removes the per-process directories of processes that no longer run, with
// everything in them, following no symbolic link. Only a directory whose
// whole name is a process id is one, and only when no process holds it:
// every process holds its own for its life, so a live process is never
// taken for dead because its id names no process here (an id given to
// another process since, a process of another pid namespace sharing the
// location). Other entries stay. A per-user directory that is not this
// user's own private one is passed over. Writes at most one line, at a
// level that a normal run does not show, telling what it did.
void reap_unused_temp_files();

// What one reaping did, counted instead of told entry by entry: a reaping
// may meet thousands of directories, and it is no business of the run
// beside which it goes.
struct temp_reaping_summary {
  size_t removed = 0;  // dead processes' directories removed whole
  size_t left = 0;     // dead processes' directories that stayed, or part of them
  size_t held = 0;     // directories of ids that name no process, held by a live one
  size_t foreign = 0;  // directories that are no process's, passed over
};

// The reaping alone, looking at `stop` before each entry it removes: once
// `stop` is set it returns, and what is left waits for a later reaping.
// Writes nothing: the caller tells the summary, or not.
temp_reaping_summary reap_unused_temp_files(const std::atomic<bool>& stop);

// The one line that tells of a reaping; empty when it met nothing.
std::string summary_line(const temp_reaping_summary& summary);

// For a process about to end without its exit code (by a signal it raises
// again): removes this process's directories now, as exit would. The
// registry stays locked from then on, so that no thread makes a new name,
// or directory, before the process ends.
void remove_temp_directories_before_ending();

}  // namespace orvane

#endif
