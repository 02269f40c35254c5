#ifndef ORVANE_FILEIO_DURABLE_LOCAL_FILES_HPP
#define ORVANE_FILEIO_DURABLE_LOCAL_FILES_HPP

// Steps that let a writer on the local file system switch from one file to
// another so that a process killed at any moment, or a machine that loses
// power, leaves the old file or the new one, each whole. Every failure is an
// I/O failure naming the file and the system's reason.

#include <string>

namespace orvane {
namespace fileio {

// True for a name on the local file system: no protocol, or "file://".
bool is_local_name(const std::string& name);

// True for a local name that is a regular file itself: not a folder, and not
// a link, whatever it points to.
bool is_regular_local_file(const std::string& name);

// Creates the local file `name`, which must not exist yet (not even as a
// link, which is never followed), writes `text` to it and flushes it to its
// device before returning. A failure after its creation removes it again.
void create_local_file_synced(const std::string& name, const std::string& text);

// Makes sure that the local file `name` is a regular file of its own, ready
// to be written under its name: created (empty) when missing, kept when it
// is one, refused when it is a link (whatever it points to) or anything
// else, so that nothing written to it lands outside its folder.
void prepare_plain_local_file(const std::string& name);

// Flushes a local file's data, or a local directory's entries, to its
// device.
void sync_local_path(const std::string& name);

// Puts the local file `from` in place of `to` in one step (a rename within
// one file system): whoever opens `to` gets the old file or the new one.
void replace_local_file(const std::string& from, const std::string& to);

}  // namespace fileio
}  // namespace orvane

#endif
