#ifndef ORVANE_GRIDEL_CSV_PRINTABLE_HPP
#define ORVANE_GRIDEL_CSV_PRINTABLE_HPP

#include <cstddef>
#include <string>

namespace orvane {

/// Input text made safe for a message or a log line: control bytes, DEL,
/// C1 controls and bytes that are not part of well-formed UTF-8 become
/// "\xNN"; printable ASCII and well-formed UTF-8 stay as they are. At most
/// max_bytes input bytes are shown; a longer text ends in "...".
std::string printable_text(const char* text, size_t length, size_t max_bytes = 4096);

}  // namespace orvane

#endif
