#ifndef ORVANE_GRIDEL_DATAFRAME_CAST_HPP
#define ORVANE_GRIDEL_DATAFRAME_CAST_HPP

#include <flexible_type/flexible_type.hpp>

namespace orvane {

/**
 * The dataframe's own type cast, used when a column's type is changed.
 * It differs from the value type's soft assignment on purpose: strings turn
 * into numbers by their leading digits (0 when there are none), undefined
 * values stay undefined, and date-times turn into their count of seconds.
 *
 * `target` must be INTEGER, FLOAT or STRING. Vectors, lists, dicts and
 * images cast only to STRING; otherwise this fails with the value type's
 * "Invalid type conversion".
 */
flexible_type dataframe_cast(const flexible_type& value, flex_type_enum target);

}  // namespace orvane

#endif
