#ifndef ORVANE_FLEXIBLE_TYPE_FLEXIBLE_TYPE_REGISTRY_HPP
#define ORVANE_FLEXIBLE_TYPE_FLEXIBLE_TYPE_REGISTRY_HPP

#include <cstdint>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

#include "flexible_type/flexible_type_base_types.hpp"

namespace orvane {

/**
 * Gives named fields of values a compact numeric identity: each registered
 * name gets a 32-bit field id and a value kind. Ids grow by one per new field
 * and are never reused. The all-ones id is never a field's id: it is the
 * answer for a missing field and for a refused registration.
 *
 * No lock: registration and removal must not run alongside any other use of
 * the same registry; concurrent lookups on an unchanging registry are safe.
 */
class flexible_type_registry {
 public:
  typedef uint32_t field_id_type;
  static constexpr field_id_type NO_FIELD = 0xFFFFFFFFu;

  // The new field's id, or NO_FIELD when the name is already registered.
  field_id_type register_field(std::string name, flex_type_enum type);
  field_id_type register_field(std::string name, const flexible_type& value);

  // Forgets the name, its id and its kind; an unknown name is ignored.
  void unregister_field(std::string name);

  field_id_type get_field_id(std::string name) const;
  // The name registered with the id, or the empty text.
  std::string get_field_name(field_id_type id) const;
  // (true, kind), or (false, UNDEFINED) when there is no such field.
  std::pair<bool, flex_type_enum> get_field_type(std::string name) const;
  std::pair<bool, flex_type_enum> get_field_type(field_id_type id) const;

  // Every registered name, in no defined order.
  std::vector<std::string> get_all_field_names() const;

  // Makes sure "__id", "__src_id" and "__dst_id" exist with the given kind;
  // throws "ID field type mismatch" when "__id" exists with another kind.
  void register_id_fields(flex_type_enum type);

 private:
  std::unordered_map<std::string, field_id_type> ids_by_name;
  std::unordered_map<field_id_type, flex_type_enum> types_by_id;
  field_id_type next_id = 0;
};

}  // namespace orvane

#endif
