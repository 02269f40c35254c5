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
// whole name is a process id is one; other entries stay. A per-user
// directory that is not this user's own private one is passed over.
void reap_unused_temp_files();
// The same, looking at `stop` before each entry it removes: once `stop` is
// set it returns, and what is left waits for a later reaping.
void reap_unused_temp_files(const std::atomic<bool>& stop);

// For a process about to end without its exit code (by a signal it raises
// again): removes this process's directories now, as exit would. The
// registry stays locked from then on, so that no thread makes a new name,
// or directory, before the process ends.
void remove_temp_directories_before_ending();

}  // namespace orvane

#endif
