#ifndef ORVANE_LAMBDA_BASE64_TEXT_HPP
#define ORVANE_LAMBDA_BASE64_TEXT_HPP

// The standard base64 text (RFC 4648 alphabet, "=" padding, no line breaks)
// that base64.b64encode gives, written straight into caller storage.

#include <cstddef>

namespace orvane {
namespace lambda {

// Characters of the text of `size` bytes.
constexpr size_t base64_length(size_t size) { return (size + 2) / 3 * 4; }

// Writes the text of `size` bytes at `out` (base64_length(size) characters)
// and returns the end of what it wrote.
char* write_base64(const char* data, size_t size, char* out);

// Bytes past the end of the input that write_base64_with_slack reads, and
// characters past the end of the text that it may overwrite.
constexpr size_t BASE64_SLACK = 64;

// The same text, for a caller that can give BASE64_SLACK readable bytes after
// `data + size` and as much room after the text: whole wide rounds run over
// the end, so no narrower rounds are needed for the rest.
char* write_base64_with_slack(const char* data, size_t size, char* out);

// The kinds of rounds the text can be made with, narrowest first. Both
// writers above use the widest one the processor has; the rest are kept
// for processors without it and for the bytes a wide round leaves.
enum class base64_rounds { scalar, ssse3, avx2, avx512vbmi };

// Whether this processor (and build) can run the rounds.
bool base64_rounds_supported(base64_rounds rounds);

// The two writers with rounds no wider than `widest`, which must be
// supported: so that every path can be checked on one machine.
char* write_base64_using(base64_rounds widest, const char* data, size_t size, char* out);
char* write_base64_with_slack_using(base64_rounds widest, const char* data, size_t size,
                                    char* out);

}  // namespace lambda
}  // namespace orvane

#endif
