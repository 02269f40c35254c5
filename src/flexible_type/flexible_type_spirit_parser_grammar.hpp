#ifndef ORVANE_FLEXIBLE_TYPE_FLEXIBLE_TYPE_SPIRIT_PARSER_GRAMMAR_HPP
#define ORVANE_FLEXIBLE_TYPE_FLEXIBLE_TYPE_SPIRIT_PARSER_GRAMMAR_HPP

// The grammar behind flexible_type_parser. Spirit-heavy: include it only from
// the parser's own sources, never from a public header.

#include <cstddef>
#include <string>
#include <utility>

#include <boost/fusion/include/at_c.hpp>
#include <boost/fusion/include/std_pair.hpp>
#include <boost/phoenix/core.hpp>
#include <boost/phoenix/function.hpp>
#include <boost/phoenix/operator.hpp>
#include <boost/spirit/include/qi.hpp>

#include "flexible_type/flexible_type.hpp"
#include "flexible_type/real_text.hpp"
#include "flexible_type/string_escape.hpp"

namespace orvane {

/**
 * The real-number policy of the value rules: the standard one, except that a
 * number needs a decimal point or an exponent, so that digits alone are left
 * to the integer parser ("12" is an integer, "12." and "1e5" are reals).
 */
template <typename T>
struct strict_real_policies : boost::spirit::qi::real_policies<T> {
  static bool const expect_dot = true;
};

namespace parser_impl {

// Whitespace as the C library classifies it in the classic locale, whatever
// locale the process runs in.
inline bool is_classic_space(char c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
}

template <typename Iterator>
inline void skip_classic_space(Iterator& first, const Iterator& last) {
  while (first != last && is_classic_space(*first)) ++first;
}

/// Settings of one string scanner.
struct parser_config {
  // Characters that end an unquoted string.
  std::string restricted_chars;
  char escape_char = '\\';
  // Inside a double-quoted string, two double quotes stand for one.
  bool double_quote = true;
};

namespace tag {
struct restricted_string {};
struct classic_space {};
template <typename Policies>
struct checked_real {};
}  // namespace tag

namespace qi = boost::spirit::qi;

/// Skipper primitive: one classic-locale whitespace character.
struct classic_space_parser : qi::primitive_parser<classic_space_parser> {
  template <typename Context, typename Iterator>
  struct attribute {
    typedef boost::spirit::unused_type type;
  };

  template <typename Iterator, typename Context, typename Skipper, typename Attribute>
  bool parse(Iterator& first, const Iterator& last, Context&, const Skipper& skipper,
             Attribute&) const {
    qi::skip_over(first, last, skipper);
    if (first != last && is_classic_space(*first)) {
      ++first;
      return true;
    }
    return false;
  }

  template <typename Context>
  boost::spirit::info what(Context&) const {
    return boost::spirit::info("classic_space");
  }
};

/**
 * A real number by the syntax of the library's real parser under the given
 * policy (read_real_text: with the strict policy digits alone are no real),
 * read as its nearest double. An "e" or "E" after the mantissa that does not
 * start a valid exponent fails the whole number, and so does a text beyond
 * the largest double. On failure the cursor stays where the number would
 * have started.
 */
template <typename Policies>
struct checked_real_parser : qi::primitive_parser<checked_real_parser<Policies>> {
  template <typename Context, typename Iterator>
  struct attribute {
    typedef double type;
  };

  template <typename Context, typename Skipper, typename Attribute>
  bool parse(const char*& first, const char* const& last, Context&, const Skipper& skipper,
             Attribute& attr) const {
    qi::skip_over(first, last, skipper);
    const real_text_read read = read_real_text(first, last, Policies::expect_dot);
    if (read.end == nullptr) return false;
    boost::spirit::traits::assign_to(read.value, attr);
    first = read.end;
    return true;
  }

  template <typename Context>
  boost::spirit::info what(Context&) const {
    return boost::spirit::info("real");
  }
};

/**
 * The string scanner: one quoted or unquoted string, read by a small state
 * machine. An unquoted string ends before a restricted character and loses
 * its trailing whitespace; a quoted one ends after its closing quote (or at
 * the end of the text) and is kept as it is. Escapes are resolved by
 * unescape_char. Fails when no character was consumed.
 */
struct string_parser : qi::primitive_parser<string_parser> {
  explicit string_parser(const parser_config& config) : config(config) {
    for (bool& r : restricted) r = false;
    for (char c : config.restricted_chars) restricted[static_cast<unsigned char>(c)] = true;
  }

  template <typename Context, typename Iterator>
  struct attribute {
    typedef std::string type;
  };

  template <typename Iterator, typename Context, typename Skipper, typename Attribute>
  bool parse(Iterator& first, const Iterator& last, Context&, const Skipper& skipper,
             Attribute& attr) const {
    qi::skip_over(first, last, skipper);
    std::string value;
    Iterator it = first;
    const bool quoted = scan(it, last, value);
    if (it == first) return false;
    if (!quoted) {
      size_t keep = value.size();
      while (keep > 0 && is_classic_space(value[keep - 1])) --keep;
      value.resize(keep);
    }
    store(std::move(value), attr);
    first = it;
    return true;
  }

  template <typename Context>
  boost::spirit::info what(Context&) const {
    return boost::spirit::info("string");
  }

  parser_config config;

 private:
  enum class state { start, unquoted, escape_unquoted, quoted, escape_quoted };

  bool is_restricted(char c) const { return restricted[static_cast<unsigned char>(c)]; }

  // Runs the state machine from `it`; returns whether the string was quoted.
  template <typename Iterator>
  bool scan(Iterator& it, const Iterator& last, std::string& out) const {
    state s = state::start;
    char quote = 0;
    while (it != last) {
      const char c = *it;
      switch (s) {
        case state::start:
          if (is_restricted(c)) return false;
          if (c == '"' || c == '\'') {
            quote = c;
            s = state::quoted;
          } else if (c == config.escape_char) {
            s = state::escape_unquoted;
          } else {
            out.push_back(c);
            s = state::unquoted;
          }
          break;
        case state::unquoted:
          if (is_restricted(c)) return false;
          if (c == config.escape_char) {
            s = state::escape_unquoted;
          } else {
            out.push_back(c);
          }
          break;
        case state::escape_unquoted:
          // An escape does not protect a restricted character; the escape
          // character itself is dropped.
          if (is_restricted(c)) return false;
          out += unescape_char(c);
          s = state::unquoted;
          break;
        case state::quoted:
          if (c == config.escape_char) {
            s = state::escape_quoted;
          } else if (c != quote) {
            out.push_back(c);
          } else {
            Iterator next = it;
            ++next;
            Iterator after = next;
            if (after != last) ++after;
            // A doubled double quote is one quote, unless the pair ends the
            // text: then the first closes the string.
            if (quote == '"' && config.double_quote && next != last && *next == '"' &&
                after != last) {
              out.push_back('"');
              it = after;
              continue;
            }
            ++it;
            return true;
          }
          break;
        case state::escape_quoted:
          out += unescape_char(c);
          s = state::quoted;
          break;
      }
      ++it;
    }
    return s == state::quoted || s == state::escape_quoted;
  }

  static void store(std::string&& value, std::string& attr) { attr = std::move(value); }
  static void store(std::string&&, boost::spirit::unused_type) {}
  template <typename Attribute>
  static void store(std::string&& value, Attribute& attr) {
    boost::spirit::traits::assign_to(value, attr);
  }

  bool restricted[256];
};

/// Lazy actions of the value rules.
struct assign_content_impl {
  typedef void result_type;
  // Builds the value from parsed content, taking the content over.
  template <typename Content>
  void operator()(flexible_type& target, Content& content) const {
    target = flexible_type(std::move(content));
  }
};
struct assign_copy_impl {
  typedef void result_type;
  void operator()(flexible_type& target, const flexible_type& source) const { target = source; }
};

const boost::phoenix::function<assign_content_impl> assign_content;
const boost::phoenix::function<assign_copy_impl> assign_copy;

}  // namespace parser_impl
}  // namespace orvane

// Hook the three primitives into Spirit as terminals.
namespace boost {
namespace spirit {

template <>
struct use_terminal<qi::domain, orvane::parser_impl::tag::classic_space> : mpl::true_ {};

template <typename Policies>
struct use_terminal<qi::domain, orvane::parser_impl::tag::checked_real<Policies>> : mpl::true_ {};

template <typename A0>
struct use_terminal<qi::domain, terminal_ex<orvane::parser_impl::tag::restricted_string,
                                            fusion::vector1<A0>>> : mpl::true_ {};

namespace qi {

template <typename Modifiers>
struct make_primitive<orvane::parser_impl::tag::classic_space, Modifiers> {
  typedef orvane::parser_impl::classic_space_parser result_type;
  result_type operator()(unused_type, unused_type) const { return result_type(); }
};

template <typename Policies, typename Modifiers>
struct make_primitive<orvane::parser_impl::tag::checked_real<Policies>, Modifiers> {
  typedef orvane::parser_impl::checked_real_parser<Policies> result_type;
  result_type operator()(unused_type, unused_type) const { return result_type(); }
};

template <typename Modifiers, typename A0>
struct make_primitive<
    terminal_ex<orvane::parser_impl::tag::restricted_string, fusion::vector1<A0>>, Modifiers> {
  typedef orvane::parser_impl::string_parser result_type;
  template <typename Terminal>
  result_type operator()(const Terminal& term, unused_type) const {
    return result_type(fusion::at_c<0>(term.args));
  }
};

}  // namespace qi
}  // namespace spirit
}  // namespace boost

namespace orvane {
namespace parser_impl {

const boost::spirit::terminal<tag::classic_space> classic_space = {};
const boost::spirit::terminal<tag::restricted_string> restricted_string = {};
const boost::spirit::terminal<tag::checked_real<strict_real_policies<double>>> strict_real = {};
const boost::spirit::terminal<tag::checked_real<qi::real_policies<double>>> standard_real = {};

typedef const char* iterator;
typedef boost::spirit::terminal<tag::classic_space> skipper_type;

}  // namespace parser_impl

/**
 * The value grammar. Every rule that can nest takes the current nesting depth
 * as an inherited attribute, so the depth of one parse lives in that parse
 * alone and the grammar stays read-only while parsing.
 */
class flexible_type_parser_impl
    : public boost::spirit::qi::grammar<parser_impl::iterator, flexible_type(size_t),
                                        parser_impl::skipper_type> {
 public:
  typedef parser_impl::iterator iterator;
  typedef parser_impl::skipper_type skipper_type;
  template <typename Signature>
  using rule = boost::spirit::qi::rule<iterator, Signature, skipper_type>;

  flexible_type_parser_impl(char delimiter, char escape_char, size_t max_depth);

  // A value at the top level; its unquoted strings end at the delimiter.
  rule<flexible_type(size_t)> value_rule;
  // A value inside a list; unquoted strings end at any of ",{}[]".
  rule<flexible_type(size_t)> list_value_rule;
  // A value inside a dictionary; unquoted strings end at any of " ,\t{}[]:;".
  rule<flexible_type(size_t)> dict_value_rule;
  rule<flexible_type(size_t)> list_element_rule;
  rule<flexible_type(size_t)> dict_key_rule;
  rule<flexible_type(size_t)> dict_entry_value_rule;
  rule<std::pair<flexible_type, flexible_type>(size_t)> dict_entry_rule;
  rule<flex_dict(size_t)> dict_rule;
  rule<flex_list(size_t)> list_rule;
  rule<flex_vec()> vector_rule;

  parser_impl::parser_config top_level_config;
  parser_impl::parser_config list_config;
  parser_impl::parser_config dict_config;

  // What the value rules give when nothing else matches.
  const flexible_type undefined_value;
};

}  // namespace orvane

#endif
