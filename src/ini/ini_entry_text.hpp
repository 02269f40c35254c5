#ifndef ORVANE_INI_INI_ENTRY_TEXT_HPP
#define ORVANE_INI_INI_ENTRY_TEXT_HPP

// What a "key=value" line of the ini index files gives back unchanged. The
// writer puts each entry on a line of its own; the reader splits lines at
// '\n', trims white space off both ends of every key and value, takes a line
// that begins with '[' as a section and one that begins with '#' or ';' as a
// comment, and splits at the first '='. A '.' in a key nests it one level
// deeper in the index tree, which ini text cannot hold.
//
// Checked where keys and values are given, so that a refusal comes while the
// caller can still react, not when the finished index is written.

#include <string>

namespace orvane {
namespace ini {

/// Characters that end a line of every index: the reader splits only here.
constexpr const char* INDEX_LINE_BREAKS = "\n";

/// Why `key` would not read back unchanged as a key, as a phrase that follows
/// the key's description ("cannot hold '='"); empty when it would. Any of
/// `line_breaks` is refused as a line break.
std::string key_text_flaw(const std::string& key, const char* line_breaks = INDEX_LINE_BREAKS);

/// The same for a value.
std::string value_text_flaw(const std::string& value,
                            const char* line_breaks = INDEX_LINE_BREAKS);

/// Why a metadata entry would not read back unchanged, as a whole message
/// that names it ("Metadata key 'a=b' cannot hold '='"); empty when it would.
std::string metadata_entry_problem(const std::string& key, const std::string& value,
                                   const char* line_breaks = INDEX_LINE_BREAKS);

/// A text as the reader gives it back from a line: white space trimmed off
/// both ends.
std::string trimmed_entry_text(const std::string& text);

/// An entry as a message shows it: line breaks and tabs escaped.
std::string shown_entry_text(const std::string& text);

}  // namespace ini
}  // namespace orvane

#endif
