#include "flexible_type/flexible_type_spirit_parser.hpp"

#include <boost/phoenix/bind/bind_function.hpp>

#include "flexible_type/flexible_type_spirit_parser_grammar.hpp"
#include "flexible_type/real_text.hpp"
#include "parallel/stack_room.hpp"

namespace orvane {

namespace qi = boost::spirit::qi;
namespace phx = boost::phoenix;

namespace {

// Stack kept free below the deepest nesting level. One level takes a few
// kilobytes in an optimised build and up to about 20 KiB under
// AddressSanitizer; the rest covers the values inside the deepest level.
constexpr size_t NESTING_STACK_RESERVE = 256 * 1024;

// Whether one more list or dictionary level fits on the calling thread's
// stack. Depth alone does not tell: threads differ in stack size, and builds
// in stack use per level.
bool room_for_another_level() { return stack_room() > NESTING_STACK_RESERVE; }

}  // namespace

flexible_type_parser_impl::flexible_type_parser_impl(char delimiter, char escape_char,
                                                     size_t max_depth)
    : flexible_type_parser_impl::base_type(value_rule), undefined_value(FLEX_UNDEFINED) {
  using boost::spirit::qi::_1;
  using boost::spirit::qi::_r1;
  using boost::spirit::qi::_val;
  using boost::spirit::qi::eps;
  using boost::spirit::qi::lit;
  using boost::spirit::qi::no_skip;
  using parser_impl::assign_content;
  using parser_impl::assign_copy;
  using parser_impl::classic_space;
  using parser_impl::restricted_string;
  using parser_impl::standard_real;
  using parser_impl::strict_real;

  top_level_config.restricted_chars = std::string(1, delimiter);
  top_level_config.escape_char = escape_char;
  list_config.restricted_chars = ",{}[]";
  list_config.escape_char = escape_char;
  dict_config.restricted_chars = " ,\t{}[]:;";
  dict_config.escape_char = escape_char;

  const qi::int_parser<flex_int, 10, 1, -1> integer;

  // The three value rules differ only in where their unquoted strings end.
  // The order of the alternatives decides the kind: "12" is an integer, "12."
  // a float, "[1,2]" a vector, "[1,x]" a list; the empty match at the end
  // makes the rules never fail.
  value_rule = strict_real[assign_content(_val, _1)]
             | integer[assign_content(_val, _1)]
             | vector_rule[assign_content(_val, _1)]
             | list_rule(_r1)[assign_content(_val, _1)]
             | dict_rule(_r1)[assign_content(_val, _1)]
             | restricted_string(top_level_config)[assign_content(_val, _1)]
             | eps[assign_copy(_val, phx::cref(undefined_value))];

  list_value_rule = strict_real[assign_content(_val, _1)]
                  | integer[assign_content(_val, _1)]
                  | vector_rule[assign_content(_val, _1)]
                  | list_rule(_r1)[assign_content(_val, _1)]
                  | dict_rule(_r1)[assign_content(_val, _1)]
                  | restricted_string(list_config)[assign_content(_val, _1)]
                  | eps[assign_copy(_val, phx::cref(undefined_value))];

  dict_value_rule = strict_real[assign_content(_val, _1)]
                  | integer[assign_content(_val, _1)]
                  | vector_rule[assign_content(_val, _1)]
                  | list_rule(_r1)[assign_content(_val, _1)]
                  | dict_rule(_r1)[assign_content(_val, _1)]
                  | restricted_string(dict_config)[assign_content(_val, _1)]
                  | eps[assign_copy(_val, phx::cref(undefined_value))];

  // Separators are read without skipping: whitespace then "," or ";", or a
  // single blank. A tab alone does not separate two numbers.
  vector_rule = (lit('[') >> lit(']'))
              | (lit('[')
                 >> (standard_real % no_skip[(*classic_space >> lit(','))
                                             | (*classic_space >> lit(';'))
                                             | lit(' ')])
                 >> lit(']'));

  // A value counts as an element only when the list goes on or ends right
  // after it; otherwise the whole element text is a string ("[12abc]").
  list_element_rule = (list_value_rule(_r1) >> &(lit(',') | lit(']')))[assign_content(_val, _1)]
                    | restricted_string(list_config)[assign_content(_val, _1)];

  // Nesting deeper than max_depth, or deeper than the thread's stack can
  // hold, fails here, and the text then falls back as any unparseable bracket
  // does.
  list_rule %= eps(_r1 < max_depth && phx::bind(&room_for_another_level))
            >> ((lit('[') >> lit(']'))
                | (lit('[') >> (list_element_rule(_r1 + 1) % lit(',')) >> lit(']')));

  dict_key_rule = (dict_value_rule(_r1) >> &lit(':'))[assign_content(_val, _1)]
                | restricted_string(dict_config)[assign_content(_val, _1)];

  // The character right after a value, without skipping, must end it.
  dict_entry_value_rule =
      (dict_value_rule(_r1) >> no_skip[&(lit(',') | lit('}') | lit(' '))])[assign_content(_val, _1)]
    | restricted_string(dict_config)[assign_content(_val, _1)];

  dict_entry_rule %= dict_key_rule(_r1) >> lit(':') >> dict_entry_value_rule(_r1);

  dict_rule %= eps(_r1 < max_depth && phx::bind(&room_for_another_level))
            >> lit('{')
            >> -(dict_entry_rule(_r1 + 1) % no_skip[(*classic_space >> lit(',')) | lit(' ')])
            >> lit('}');
}

namespace {

typedef std::pair<flexible_type, bool> parse_result;

template <typename Rule, typename Content>
parse_result parse_container(const Rule& rule, const char** str, size_t len, Content&& content,
                             flex_type_enum kind) {
  const char* first = *str;
  const char* const last = first + len;
  if (!qi::phrase_parse(first, last, rule, parser_impl::classic_space,
                        qi::skip_flag::dont_postskip, content)) {
    return parse_result(flexible_type(kind), false);
  }
  parser_impl::skip_classic_space(first, last);
  *str = first;
  return parse_result(flexible_type(std::move(content)), true);
}

template <typename NumberParser, typename Number>
parse_result parse_number(const NumberParser& number, const char** str, size_t len,
                          Number value) {
  const char* first = *str;
  const char* const last = first + len;
  parser_impl::skip_classic_space(first, last);
  *str = first;
  if (!qi::parse(first, last, number, value)) return parse_result(flexible_type(), false);
  parser_impl::skip_classic_space(first, last);
  *str = first;
  return parse_result(flexible_type(value), true);
}

const char** as_const(char** str) { return const_cast<const char**>(str); }

}  // namespace

flexible_type_parser::flexible_type_parser(char delimiter, char escape_char)
    : parser(std::make_shared<flexible_type_parser_impl>(delimiter, escape_char,
                                                         MAX_NESTING_DEPTH)) {}

parse_result flexible_type_parser::general_flexible_type_parse(const char** str,
                                                               size_t len) const {
  const char* first = *str;
  const char* const last = first + len;
  flexible_type value;
  qi::phrase_parse(first, last, parser->value_rule(size_t(0)), parser_impl::classic_space,
                   qi::skip_flag::postskip, value);
  *str = first;
  return parse_result(std::move(value), true);
}

parse_result flexible_type_parser::int_parse(const char** str, size_t len) const {
  return parse_number(qi::int_parser<flex_int, 10, 1, -1>(), str, len, flex_int(0));
}

parse_result flexible_type_parser::double_parse(const char** str, size_t len) const {
  const char* first = *str;
  const char* const last = first + len;
  parser_impl::skip_classic_space(first, last);
  *str = first;
  const real_text_read read = read_real_text(first, last, false);
  if (read.end == nullptr) return parse_result(flexible_type(), false);
  first = read.end;
  parser_impl::skip_classic_space(first, last);
  *str = first;
  return parse_result(flexible_type(read.value), true);
}

parse_result flexible_type_parser::vector_parse(const char** str, size_t len) const {
  return parse_container(parser->vector_rule, str, len, flex_vec(), flex_type_enum::VECTOR);
}

parse_result flexible_type_parser::recursive_parse(const char** str, size_t len) const {
  return parse_container(parser->list_rule(size_t(0)), str, len, flex_list(),
                         flex_type_enum::LIST);
}

parse_result flexible_type_parser::dict_parse(const char** str, size_t len) const {
  return parse_container(parser->dict_rule(size_t(0)), str, len, flex_dict(),
                         flex_type_enum::DICT);
}

parse_result flexible_type_parser::general_flexible_type_parse(char** str, size_t len) const {
  return general_flexible_type_parse(as_const(str), len);
}
parse_result flexible_type_parser::int_parse(char** str, size_t len) const {
  return int_parse(as_const(str), len);
}
parse_result flexible_type_parser::double_parse(char** str, size_t len) const {
  return double_parse(as_const(str), len);
}
parse_result flexible_type_parser::vector_parse(char** str, size_t len) const {
  return vector_parse(as_const(str), len);
}
parse_result flexible_type_parser::recursive_parse(char** str, size_t len) const {
  return recursive_parse(as_const(str), len);
}
parse_result flexible_type_parser::dict_parse(char** str, size_t len) const {
  return dict_parse(as_const(str), len);
}

}  // namespace orvane
