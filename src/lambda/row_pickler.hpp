#ifndef ORVANE_LAMBDA_ROW_PICKLER_HPP
#define ORVANE_LAMBDA_ROW_PICKLER_HPP

// Protocol-2 pickles of row dicts written straight from the values, byte for
// byte what cPickle.dumps(row_dict, 2) of the embedded Python 2.7 gives for
// the dict the export road builds (see export_rows.hpp), without building it.
//
// What cPickle writes depends on more than the values: the opcode it picks
// per type and size, memo entries only for objects that something else also
// holds while they are pickled (the elements of a list, objects under
// reduction) and never for strings shorter than two bytes, the globals of
// reduced objects, and each dict in the order the interpreter iterates it.
// This writer reproduces that for integers, floats, strings, undefined,
// vectors (array.array('f')), lists, dicts, top-level date-times (their text
// form), nested date-times (datetime objects in their orvane_util.timezone.GMT
// zone) and images (instances of the image class), with dict keys of every
// kind a dict can hold.
//
// Classes and reducers lie partly outside this program: copy_reg may hold a
// reducer or an extension code for a class written here, a class or the
// module that names it may be replaced, and the zone and image classes are
// the run's own modules. A kind is written here only while nothing of that
// is customised (pickled_classes.hpp), checked the first time the kind is
// met and again after the image class is loaded or a check imports a
// module, since either runs code that may register or replace something.
//
// A row holding anything else (a customised kind, an image without
// bytes, a dict key no dict can hold, a date-time the interpreter refuses,
// nesting near the interpreter's recursion limit) is declined, and the
// caller pickles that row through the interpreter, so errors and their
// texts stay the interpreter's.

#include <array>
#include <cstdint>
#include <memory>
#include <string>
#include <type_traits>
#include <utility>
#include <vector>

#include <flexible_type/flexible_type.hpp>
#include <lambda/byte_buffer.hpp>
#include <lambda/py_dict_order.hpp>

namespace orvane {
namespace lambda {

class row_pickler {
 public:
  // Takes the row dict's key order from a dict the interpreter builds from
  // the column names, so it needs a started interpreter.
  explicit row_pickler(const std::vector<std::string>& column_names);

  // Appends the pickle of the row whose cell of column k is cell_at(k) to
  // `out` and returns true, or returns false with `out` as it was when the
  // row holds a value this writer does not cover.
  template <typename CellAt>
  bool pickle_row(CellAt&& cell_at, byte_buffer& out);
  template <typename CellAt>
  bool pickle_row(CellAt&& cell_at, std::string& out);

 private:
  // One entry of the row dict in iteration order: its key text and the
  // column whose value it holds (the last column of that name).
  struct row_entry {
    std::string key;
    size_t column;
    // The key's pickle (the dict alone holds the key: no memo entry),
    // the same for every row.
    std::string key_pickle;
    // Its first KEY_HEAD bytes, zero-padded, copied whole when the pickle
    // fits them: one fixed-size copy per cell instead of one by length.
    std::array<char, 32> key_head{};
  };
  static constexpr size_t KEY_HEAD = 32;

  // Re-reads what may change between rows: the recursion limit, and the
  // image class, whose loading makes every class check run again. False
  // when the limit is too low to pickle any row here.
  bool start_row();
  // The pickle of the row whose cells `cells` points at.
  bool pickle_cells(byte_buffer& out);
  // One item of the row dict: its key, then its cell.
  bool save_entry(const row_entry& e, const flexible_type& cell, byte_buffer& out, char*& p,
                  char*& limit);
  char* save_key(const row_entry& e, char* p) const;
  char* save_text_of_date_time(const flex_date_time& dt, char* p);
  void set_text_day(int64_t day);
  // Writes `head(p)` (a row entry's key, or nothing) and then the value at
  // the cursor `p` into room reserved up to `limit`, reserving more only
  // when needed; the head takes at most head_room bytes. `shared`: whether
  // something besides the enclosing container holds the object while it is
  // pickled (true for list elements), which decides whether cPickle gives
  // it a memo entry. Numbers, strings and None are written here, in place;
  // the rest by save_container.
  template <typename Head>
  bool save_at(const flexible_type& value, bool shared, size_t depth, size_t head_room,
               Head&& head, byte_buffer& out, char*& p, char*& limit);
  // A value with nothing in front of it.
  bool save_at(const flexible_type& value, bool shared, size_t depth, byte_buffer& out, char*& p,
               char*& limit);
  bool save_container(const flexible_type& value, bool shared, size_t depth, byte_buffer& out);
  bool save_vector(const flex_vec& v, byte_buffer& out);
  bool save_date_time(const flex_date_time& dt, byte_buffer& out);
  bool save_image(const flex_image& img, byte_buffer& out);
  // Whether the interpreter's road converts an image without a warning and
  // its pickle is known; image_keys_covered: and its hash and equality too
  // (those of the shipped class).
  bool image_covered(const flex_image& img);
  bool image_class_covered();
  bool image_keys_covered();
  bool vectors_covered();
  bool key_covered(const flexible_type& key);
  // Whether a nested date-time converts without an error and its zone's
  // pickle is known.
  bool date_time_covered(const flex_date_time& dt);
  bool zones_covered();
  // The outcome of a class check, made by `check`: 1 not customised, -1
  // customised. A check that imports a module forgets the other outcomes.
  template <typename Check>
  int8_t check_classes(Check&& check);
  void forget_class_checks();
  bool save_list(const flex_list& l, bool shared, size_t depth, byte_buffer& out);
  bool save_dict(const flex_dict& d, bool shared, size_t depth, byte_buffer& out);
  // These write at `p`, into room the caller reserved, and return the end.
  char* write_global(const char* module_and_name, size_t len, uint32_t& memo, char* p);
  char* put(char* p);

  // Whether the interpreter's road converts the cell without an error,
  // for cells of repeated names whose value the dict drops: it converts
  // them all the same.
  bool check_cell(const flexible_type& cell);
  bool check(const flexible_type& value, size_t depth);
  bool check_replaced_values(const flex_dict& d, const std::vector<py_dict_entry>& entries,
                             size_t depth);

  std::vector<row_entry> row_entries;
  // Room reserved for a key's pickle in front of its cell.
  size_t key_room = KEY_HEAD;
  // The current row's cells, by column.
  std::vector<const flexible_type*> cells;
  std::vector<size_t> dropped_columns;
  std::vector<bool> kept_values;
  uint32_t memo_size = 0;
  uint32_t array_class_memo = 0;  // 0: not yet pickled in this row
  uint32_t datetime_class_memo = 0;
  uint32_t zone_class_memo = 0;
  uint32_t image_class_memo = 0;
  // Containers nested deeper than this in a cell are declined.
  size_t max_depth = 0;
  // Class check outcomes: 0 unknown, 1 covered, -1 not.
  int8_t zone_state = 0;
  int8_t vector_state = 0;
  int8_t image_state = 0;
  // The image class the checks ran under, and its global ("module\nname\n").
  const void* checked_image_class = nullptr;
  std::string image_global;
  // The date text of the day of the last top-level date-time.
  struct {
    bool known = false;
    bool year_in_range = false;
    int64_t day = 0;
    size_t date_len = 0;
    char date[9] = {};
  } text_day;
  // The pickled fields of the last image after its bytes (the four sizes,
  // the version and the format code): the images of a column mostly share
  // them.
  struct {
    bool known = false;
    uint64_t height = 0, width = 0, channels = 0, size = 0;
    int version = 0, format = 0;
    size_t length = 0;
    char bytes[6 * 22] = {};  // each number takes at most 22 bytes
  } image_fields;
  // The date of the day of the last nested date-time.
  struct {
    bool known = false;
    int64_t day = 0;
    int64_t year = 0;
    int month = 0;
    int day_of_month = 0;
  } state_day;
  py_dict_order dict_order;
  // The keys of the last dict met at a nesting depth, when they were one to
  // MAX_RUN_KEYS distinct integers and strings with short pickles. A dict's
  // order depends on nothing but its keys in stored order, and such keys are
  // pickled without memo entries, so a dict at that depth whose keys repeat
  // the run has the same order and the same key bytes: they are copied.
  struct key_run {
    struct stored_key {
      flex_type_enum kind;
      int64_t value;  // an integer key, or a string key's length
      size_t text_at;  // where a string key's bytes start in `text`
    };
    struct item {
      uint32_t pair;  // the pair whose key and value the item holds
      uint32_t key_length;
      std::array<char, 32> key_pickle;  // zero-padded, copied whole
    };
    std::vector<stored_key> keys;  // in stored order; empty: no run
    std::string text;
    std::vector<item> items;  // in iteration order
    // MARK before more than one item, and SETITEMS after them; one item is
    // followed by SETITEM.
    size_t mark_length = 0;
    char close = 0;
  };
  static constexpr size_t MAX_RUN_KEYS = 16;
  struct dict_level {
    std::vector<py_dict_entry> entries;
    key_run run;
  };
  static bool repeats(const key_run& run, const flex_dict& d);
  static void remember_run(key_run& run, const flex_dict& d,
                           const std::vector<py_dict_entry>& entries);
  bool save_dict_of_run(const flex_dict& d, const key_run& run, size_t depth, byte_buffer& out);
  // One order and key run per nesting depth, each in place while deeper
  // ones are added.
  std::vector<std::unique_ptr<dict_level>> dict_levels;
};

// Pickle opcodes and the memo opcodes, shared with the inline members below.
namespace pickle_ops {
constexpr char MARK = '(';
constexpr char SETITEM = 's';
constexpr char SETITEMS = 'u';
constexpr char EMPTY_DICT = '}';
constexpr char STOP = '.';
constexpr char BINPUT = 'q';
constexpr char LONG_BINPUT = 'r';
constexpr char BINGET = 'h';
constexpr char LONG_BINGET = 'j';
constexpr size_t BATCH = 1000;  // items per APPENDS or SETITEMS
void save_str(const char* data, size_t len, byte_buffer& out);

// An opcode with a memo index: one byte when it fits, else four. Writes
// at most 5 bytes at `p` and returns their end.
inline char* write_memo_op(char short_op, char long_op, uint32_t index, char* p) {
  if (index < 256) {
    p[0] = short_op;
    p[1] = char(index);
    return p + 2;
  }
  p[0] = long_op;
  for (int i = 0; i < 4; ++i) p[1 + i] = char((index >> (8 * i)) & 0xff);
  return p + 5;
}
}  // namespace pickle_ops

// cPickle numbers memo entries from 1 in the order it stores them.
inline char* row_pickler::put(char* p) {
  return pickle_ops::write_memo_op(pickle_ops::BINPUT, pickle_ops::LONG_BINPUT, ++memo_size, p);
}

template <typename CellAt>
bool row_pickler::pickle_row(CellAt&& cell_at, byte_buffer& out) {
  static_assert(std::is_lvalue_reference<decltype(cell_at(size_t(0)))>::value,
                "cells are read where they lie");
  // The cells are gathered first, so that one function writes the whole
  // row with every number and string in place.
  for (size_t k = 0; k < cells.size(); ++k) cells[k] = &cell_at(k);
  return pickle_cells(out);
}

template <typename CellAt>
bool row_pickler::pickle_row(CellAt&& cell_at, std::string& out) {
  byte_buffer pickle;
  if (!pickle_row(std::forward<CellAt>(cell_at), pickle)) return false;
  out.append(pickle.data(), pickle.size());
  return true;
}

}  // namespace lambda
}  // namespace orvane

#endif
