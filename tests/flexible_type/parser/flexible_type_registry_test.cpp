/*
 * Tests the field registry: registration hands out consecutive ids, a duplicate name is refused
 * with NONE, and lookups of missing names or ids return NONE, an empty name, or (false,
 * UNDEFINED). Unregistering frees a name but never its id, and register_id_fields adds "__id",
 * "__src_id" and "__dst_id" together. The info_lines helper captures the logger's info-level
 * output while it is alive, so tests can check which messages the registry wrote.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "flexible_type/flexible_type.hpp"
#include "flexible_type/flexible_type_registry.hpp"
#include "logger/logger.hpp"

namespace {

using orvane::flex_type_enum;
using orvane::flexible_type_registry;

// Largest uint32_t value; the registry returns it for refused registrations and for names it
// cannot find.
const uint32_t NONE = 4294967295u;

// Collects the info-level lines the registry writes while it lives.
class info_lines {
 public:
  // Saves the logger's level and console flag, silences console output, and routes each info line
  // into `lines`. It is declared before the registry in each test so that it outlives it.
  info_lines()
      : old_level(global_logger().get_log_level()),
        old_console(global_logger().get_log_to_console()) {
    global_logger().set_log_level(LOG_INFO);
    global_logger().set_log_to_console(false);
    // The observer captures `this`, so an info_lines object must stay in place while it is
    // installed. Each message is copied using its given length.
    global_logger().set_observer(LOG_INFO, [this](int, const char* text, size_t len) {
      lines.emplace_back(text, len);
    });
    global_logger().set_observer_flag(LOG_INFO, true);
  }
  ~info_lines() {
    // The flag is cleared before the observer is removed, so no message reaches an empty observer.
    // The saved settings are restored last.
    global_logger().set_observer_flag(LOG_INFO, false);
    global_logger().set_observer(LOG_INFO, nullptr);
    global_logger().set_log_to_console(old_console);
    global_logger().set_log_level(old_level);
  }
  // True when any captured line contains `text` as a substring.
  bool saw(const std::string& text) const {
    return std::any_of(lines.begin(), lines.end(),
                       [&](const std::string& l) { return l.find(text) != std::string::npos; });
  }
  std::vector<std::string> lines;

 private:
  int old_level;
  bool old_console;
};

TEST(FlexibleTypeRegistry, RegistersOnceAndLooksUp) {
  info_lines log;
  flexible_type_registry reg;
  const uint32_t n = reg.register_field("a", flex_type_enum::INTEGER);
  EXPECT_NE(n, NONE);
  EXPECT_EQ(reg.register_field("b", flex_type_enum::STRING), n + 1);
  EXPECT_EQ(reg.register_field("a", flex_type_enum::FLOAT), NONE);
  EXPECT_EQ(reg.get_field_id("a"), n);
  EXPECT_EQ(reg.get_field_name(n + 1), "b");
  EXPECT_EQ(reg.get_field_type("a"), std::make_pair(true, flex_type_enum::INTEGER));
  EXPECT_EQ(reg.get_field_type(n + 1), std::make_pair(true, flex_type_enum::STRING));
  // The logged type numbers match the kinds used: INTEGER is logged as 0 and FLOAT as 1. The
  // message text is matched verbatim.
  EXPECT_TRUE(log.saw("Registering a field a of type 0"));
  EXPECT_TRUE(log.saw("Failed to registering a field a of type 1 because field already exists"));
}

TEST(FlexibleTypeRegistry, MissingFieldsAnswerWithoutError) {
  info_lines log;
  flexible_type_registry reg;
  EXPECT_EQ(reg.get_field_id("nope"), NONE);
  EXPECT_TRUE(log.saw("No field found for name: nope"));
  // An unknown id yields an empty name rather than an error.
  EXPECT_EQ(reg.get_field_name(12345), "");
  EXPECT_EQ(reg.get_field_type("nope"), std::make_pair(false, flex_type_enum::UNDEFINED));
  EXPECT_EQ(reg.get_field_type(uint32_t(7)), std::make_pair(false, flex_type_enum::UNDEFINED));
  EXPECT_TRUE(reg.get_all_field_names().empty());
}

TEST(FlexibleTypeRegistry, UnregisterNeverReusesIds) {
  flexible_type_registry reg;
  const uint32_t n = reg.register_field("a", flex_type_enum::INTEGER);
  reg.register_field("b", flex_type_enum::INTEGER);
  reg.unregister_field("a");
  // Unregistering a name that was never registered changes nothing and does not throw.
  reg.unregister_field("never registered");
  EXPECT_EQ(reg.get_field_id("a"), NONE);
  EXPECT_EQ(reg.get_field_type(n), std::make_pair(false, flex_type_enum::UNDEFINED));
  EXPECT_EQ(reg.get_field_name(n), "");
  // Re-registering "a" gets a new id, n+2: neither n nor n+1 is handed out again.
  EXPECT_EQ(reg.register_field("a", flex_type_enum::INTEGER), n + 2);
  std::vector<std::string> names = reg.get_all_field_names();
  std::sort(names.begin(), names.end());
  EXPECT_EQ(names, (std::vector<std::string>{"a", "b"}));
}

TEST(FlexibleTypeRegistry, RegistersKindOfValue) {
  flexible_type_registry reg;
  // Registering with a value records that value's kind, so 3.5 is recorded as FLOAT.
  const uint32_t id = reg.register_field("x", orvane::flexible_type(3.5));
  EXPECT_EQ(reg.get_field_type(id), std::make_pair(true, flex_type_enum::FLOAT));
  const uint32_t list = reg.register_field("l", orvane::flexible_type(flex_type_enum::LIST));
  EXPECT_EQ(reg.get_field_type("l"), std::make_pair(true, flex_type_enum::LIST));
  EXPECT_EQ(list, id + 1);
}

TEST(FlexibleTypeRegistry, IdFieldsRegisteredTogether) {
  flexible_type_registry reg;
  const uint32_t before = reg.register_field("first", flex_type_enum::STRING);
  // The three id fields receive the next three consecutive ids after "first".
  reg.register_id_fields(flex_type_enum::INTEGER);
  EXPECT_EQ(reg.get_field_id("__id"), before + 1);
  EXPECT_EQ(reg.get_field_id("__src_id"), before + 2);
  EXPECT_EQ(reg.get_field_id("__dst_id"), before + 3);
  EXPECT_EQ(reg.get_field_type("__dst_id"), std::make_pair(true, flex_type_enum::INTEGER));

  // With the fields already present and the kind matching, the call adds nothing, so the next id
  // is still before+4.
  reg.register_id_fields(flex_type_enum::INTEGER);  // already there: nothing changes
  EXPECT_EQ(reg.get_all_field_names().size(), 4u);
  EXPECT_EQ(reg.register_field("next", flex_type_enum::STRING), before + 4);

  try {
    // A kind that differs from the existing "__id" makes the call throw a std::string, caught here
    // by const reference.
    reg.register_id_fields(flex_type_enum::STRING);
    FAIL() << "a kind mismatch must throw";
  } catch (const std::string& e) {
    EXPECT_EQ(e, "ID field type mismatch");
  }
}

TEST(FlexibleTypeRegistry, MismatchLooksAtIdFieldOnly) {
  flexible_type_registry reg;
  reg.register_field("__src_id", flex_type_enum::STRING);
  // "__id" is missing, so all three are registered; "__src_id" is refused.
  reg.register_id_fields(flex_type_enum::INTEGER);
  EXPECT_EQ(reg.get_field_type("__id"), std::make_pair(true, flex_type_enum::INTEGER));
  // "__src_id" keeps its STRING kind and no exception is thrown, because only "__id" is compared.
  EXPECT_EQ(reg.get_field_type("__src_id"), std::make_pair(true, flex_type_enum::STRING));
  EXPECT_EQ(reg.get_field_type("__dst_id"), std::make_pair(true, flex_type_enum::INTEGER));
}

}  // namespace
