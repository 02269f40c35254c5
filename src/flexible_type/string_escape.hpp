#ifndef ORVANE_FLEXIBLE_TYPE_STRING_ESCAPE_HPP
#define ORVANE_FLEXIBLE_TYPE_STRING_ESCAPE_HPP

#include <cstddef>
#include <string>

namespace orvane {

/**
 * Writes the escaped form of `text` into the first bytes of `output` and sets
 * `output_len` to the number of bytes written.
 *
 * `output` is a buffer the caller keeps from call to call: it is grown to the
 * worst case (every byte doubled, plus two quotes) when shorter and never
 * shrunk, so that writing many values allocates only when a longer text than
 * before arrives. Bytes past `output_len` keep whatever they held.
 *
 * Control characters, quotes and backslashes are escaped with `escape_char`
 * (a NUL byte as `escape_char` and '0'). A backslash directly followed by 'u'
 * or 'x' is kept as it is, so that unicode and hex escapes already present in
 * the text pass through. With `double_quote` set a double quote is written as
 * two double quotes. With `use_quote_char` set the result is enclosed in
 * `quote_char`, which itself gets no escape.
 */
void escape_string(const std::string& text, char escape_char, char quote_char,
                   bool use_quote_char, bool double_quote, std::string& output,
                   size_t& output_len);

/**
 * The text that `c` stands for when it follows the escape character. Escapes
 * it does not know keep a backslash in front of the character (whatever the
 * caller's escape character is), so "\u0041" and "\x41" read back unchanged.
 * '0' gives a string holding one NUL byte.
 */
std::string unescape_char(char c);

}  // namespace orvane

#endif
