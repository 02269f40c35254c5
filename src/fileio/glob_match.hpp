#ifndef ORVANE_FILEIO_GLOB_MATCH_HPP
#define ORVANE_FILEIO_GLOB_MATCH_HPP

#include <string>

namespace orvane {
namespace fileio {

/**
 * Whether the whole of name matches the glob pattern: '?' matches any one
 * character, '*' any run of characters (none included, '/' and line breaks
 * too); every other character matches only itself.
 *
 * No backtracking blow-up: the work is at most the product of the two
 * lengths, whatever the number of '*' in the pattern.
 */
bool glob_match(const std::string& name, const std::string& pattern);

}  // namespace fileio
}  // namespace orvane

#endif
