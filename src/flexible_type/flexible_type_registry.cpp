/*
 * Keeps two maps in step: name to field id, and field id to kind. register_field hands out ids
 * from a counter that is only ever incremented, so unregistering a field leaves a gap instead of
 * freeing its id for the next name. Lookups by name go through the first map, lookups by id
 * through the second, and get_field_name scans the first. register_id_fields uses get_field_type
 * and register_field to set up three fixed names in one call.
 */
#include "flexible_type/flexible_type_registry.hpp"

#include "flexible_type/flexible_type.hpp"
#include "logger/assertions.hpp"
#include "logger/logger.hpp"

namespace orvane {

namespace {
// "__id" must stay first: register_id_fields looks only at element 0 to decide whether the set
// already exists.
const char* const ID_FIELD_NAMES[] = {"__id", "__src_id", "__dst_id"};
}  // namespace

flexible_type_registry::field_id_type flexible_type_registry::register_field(
    std::string name, flex_type_enum type) {
  // A duplicate name is refused before the counter moves, so a refused registration uses up no id.
  if (ids_by_name.count(name)) {
    LOG_STREAM(LOG_INFO) << "Failed to registering a field " << name << " of type "
                         << static_cast<int>(type) << " because field already exists"
                         << std::endl;
    return NO_FIELD;
  }
  // Post-increment: the first field gets id 0 and the next gets 1. An unregistered id is not
  // handed out again, because the counter is never lowered.
  const field_id_type id = next_id++;
  LOG_STREAM(LOG_INFO) << "Registering a field " << name << " of type "
                       << static_cast<int>(type) << std::endl;
  types_by_id[id] = type;
  // The name is moved only here, in its last use, after the log line and the kind map have been
  // written.
  ids_by_name[std::move(name)] = id;
  return id;
}

flexible_type_registry::field_id_type flexible_type_registry::register_field(
    std::string name, const flexible_type& value) {
  // Only the value's kind is recorded; the value itself is not kept.
  return register_field(std::move(name), value.get_type());
}

void flexible_type_registry::unregister_field(std::string name) {
  auto found = ids_by_name.find(name);
  if (found == ids_by_name.end()) return;
  // The id has to come from the name map first, because the kind map is keyed by id.
  types_by_id.erase(found->second);
  ids_by_name.erase(found);
}

flexible_type_registry::field_id_type flexible_type_registry::get_field_id(
    std::string name) const {
  auto found = ids_by_name.find(name);
  if (found == ids_by_name.end()) {
    LOG_STREAM(LOG_INFO) << "No field found for name: " << name << std::endl;
    return NO_FIELD;
  }
  return found->second;
}

std::string flexible_type_registry::get_field_name(field_id_type id) const {
  // There is no id-to-name map, so this is a linear scan. An unknown or unregistered id falls
  // through to the empty text.
  for (const auto& entry : ids_by_name) {
    if (entry.second == id) return entry.first;
  }
  return std::string();
}

std::pair<bool, flex_type_enum> flexible_type_registry::get_field_type(std::string name) const {
  auto found = ids_by_name.find(name);
  if (found == ids_by_name.end()) return {false, flex_type_enum::UNDEFINED};
  // Goes from name to id, then asks the id overload, so both overloads answer from the same kind
  // map.
  return get_field_type(found->second);
}

std::pair<bool, flex_type_enum> flexible_type_registry::get_field_type(field_id_type id) const {
  auto found = types_by_id.find(id);
  if (found == types_by_id.end()) return {false, flex_type_enum::UNDEFINED};
  return {true, found->second};
}

std::vector<std::string> flexible_type_registry::get_all_field_names() const {
  std::vector<std::string> names;
  names.reserve(ids_by_name.size());
  for (const auto& entry : ids_by_name) names.push_back(entry.first);
  return names;
}

void flexible_type_registry::register_id_fields(flex_type_enum type) {
  // Only "__id" is checked. If it exists with the same kind, the other two names are not looked
  // at. Otherwise all three are registered, and a name already present is refused by
  // register_field and keeps its old kind.
  const std::pair<bool, flex_type_enum> existing = get_field_type(ID_FIELD_NAMES[0]);
  if (existing.first) {
    if (existing.second != type) THROW_LOGGED_STRING("ID field type mismatch");
    return;
  }
  for (const char* name : ID_FIELD_NAMES) register_field(name, type);
}

}  // namespace orvane
