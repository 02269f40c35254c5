// rowcaster against its reference road (every row pickled by the
// interpreter) on random tables of every kind: the same bytes on standard
// output, the same exit status and the same error text, under several
// worker counts and with the interpreter's string hashes randomised.
#include "lambda/random_rows.hpp"
#include "rowcaster/rowcaster_harness.hpp"

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <set>

#include <gridel/tables/gridel_constants.hpp>

namespace {

using namespace orv_test;
using orvane::flex_type_enum;
using table_fixtures::table_layout;

table_layout random_table(uint64_t seed, size_t num_rows, bool rows_that_fail) {
  random_rows gen(seed);
  gen.rows_that_fail = rows_that_fail;
  gen.none_keys = false;  // two processes: None hashes differ between them
  table_layout layout;
  const size_t num_columns = 1 + gen.pick(9);
  std::vector<std::string> stored_names;
  std::set<std::string> taken;
  for (std::string& name : gen.names(num_columns)) {
    // Stored names hold no NUL byte, and none is empty or repeated (an index
    // holding such names is refused).
    if (name.find('\0') != std::string::npos) name = "nul" + std::to_string(name.size());
    if (name.empty() || taken.count(name)) name = "again" + std::to_string(stored_names.size());
    taken.insert(name);
    stored_names.push_back(name);
    layout.names.push_back("w" + std::to_string(layout.names.size()));
  }
  // The writer settles names of its own; the stored ones go into the index
  // after.
  layout.edit_index = [stored_names](orvane::gridel_index_file_information& info) {
    info.column_names = stored_names;
  };
  for (size_t k = 0; k < num_columns; ++k) layout.types.push_back(gen.column_type());
  for (size_t r = 0; r < num_rows; ++r) {
    std::vector<orvane::flexible_type> row;
    for (auto type : layout.types) row.push_back(gen.cell(type));
    layout.rows.push_back(row);
  }
  layout.num_segments = 1 + gen.pick(3);
  return layout;
}

child_result run_reference(const std::string& location, const std::string& input,
                           child_options opt) {
  opt.input = input;
  if (!opt.set_env.count("PYTHONPATH")) opt.set_env["PYTHONPATH"] = python_tree;
  return run_child({ORV_REFERENCE_EXPORT, location}, opt);
}

// Standard error without the clock time that starts each log line.
std::string without_times(const std::string& err) {
  std::string out;
  size_t start = 0;
  while (start < err.size()) {
    size_t end = err.find('\n', start);
    end = end == std::string::npos ? err.size() : end + 1;
    std::string line = err.substr(start, end - start);
    const size_t mark = line.find(" : ");
    if (mark != std::string::npos && mark > 0 &&
        line.find_first_not_of("0123456789\x1b[;m") >= mark)
      line = line.substr(mark);
    out += line;
    start = end;
  }
  return out;
}

void expect_same_run(const child_result& ours, const child_result& reference) {
  ASSERT_FALSE(ours.timed_out);
  ASSERT_TRUE(ours.exited) << "signal " << ours.term_signal << "\n" << ours.err;
  EXPECT_EQ(ours.exit_status, reference.exit_status) << ours.err << "\n---\n" << reference.err;
  if (ours.out != reference.out) {
    // The first line that differs, for pickletools.dis of both.
    size_t start = 0, line = 0;
    while (true) {
      const size_t a = ours.out.find('\n', start), b = reference.out.find('\n', start);
      if (a != b || ours.out.compare(start, a - start, reference.out, start, b - start) != 0) {
        ADD_FAILURE() << "line " << line << " differs:\n ours      "
                      << ours.out.substr(start, a == std::string::npos ? a : a - start)
                      << "\n reference "
                      << reference.out.substr(start, b == std::string::npos ? b : b - start);
        break;
      }
      start = a + 1;
      ++line;
    }
  }
  EXPECT_EQ(without_times(ours.err), without_times(reference.err));
}

// Exports the whole table by both roads under `opt`, expects the same run
// of each, and gives our output.
std::string full_export_as_reference(const std::string& location, const child_options& opt) {
  const auto reference = run_reference(location, "0:-1\n", opt);
  const auto ours = run_rowcaster(location, "0:-1\n", opt);
  expect_same_run(ours, reference);
  return ours.out;
}

TEST(rowcaster_differential, random_tables_give_the_reference_bytes_and_errors) {
  size_t failed_runs = 0, lines = 0;
  for (uint64_t seed = 1; seed <= 8; ++seed) {
    SCOPED_TRACE("seed " + std::to_string(seed));
    const auto layout = random_table(seed, 40, seed % 4 == 0);
    const std::string location = table_fixtures::fresh_directory("_" + std::to_string(seed));
    table_fixtures::write_table_archive(location, layout);
    child_options opt;
    opt.set_env["OMP_NUM_THREADS"] = std::to_string(1 + seed % 4);
    // String hashes, and with them the order of dicts, change with the seed.
    if (seed % 3 == 0) opt.set_env["PYTHONHASHSEED"] = std::to_string(seed * 7919);
    const std::string range = seed % 2 ? "0:-1\n" : "3:37\n";
    const auto reference = run_reference(location, range, opt);
    const auto ours = run_rowcaster(location, range, opt);
    expect_same_run(ours, reference);
    failed_runs += reference.exit_status != 0;
    lines += std::count(reference.out.begin(), reference.out.end(), '\n');
  }
  // The set holds both complete runs and runs that stop at a failing row.
  EXPECT_GT(failed_runs, 0u);
  EXPECT_LT(failed_runs, 8u);
  EXPECT_GT(lines, 100u);
}

TEST(rowcaster_differential, the_row_dict_order_follows_the_interpreters_hashes) {
  // Many string keys at the top and nested: their order differs between hash
  // seeds, and each run must follow its own interpreter.
  table_layout layout;
  for (int k = 0; k < 30; ++k) {
    layout.names.push_back("column_" + std::to_string(k * 37));
    layout.types.push_back(k % 2 ? flex_type_enum::DICT : flex_type_enum::STRING);
  }
  for (int r = 0; r < 5; ++r) {
    std::vector<orvane::flexible_type> row;
    for (int k = 0; k < 30; ++k) {
      if (k % 2 == 0) {
        row.emplace_back("v" + std::to_string(r * k));
        continue;
      }
      orvane::flex_dict d;
      for (int e = 0; e < 20; ++e)
        d.emplace_back(orvane::flexible_type("key" + std::to_string(e * 13 + r)),
                       orvane::flexible_type(int64_t(e)));
      row.emplace_back(d);
    }
    layout.rows.push_back(row);
  }
  const std::string location = table_fixtures::fresh_directory("_hash");
  table_fixtures::write_table_archive(location, layout);
  std::string first_output;
  for (const char* hash_seed : {"0", "1", "4242"}) {
    SCOPED_TRACE(hash_seed);
    child_options opt;
    opt.set_env["PYTHONHASHSEED"] = hash_seed;
    const std::string out = full_export_as_reference(location, opt);
    if (first_output.empty()) first_output = out;
    else EXPECT_TRUE(out != first_output) << "the hash seed changed nothing";
  }
}

TEST(rowcaster_differential, a_reducer_registered_for_array_at_start_up_is_followed) {
  // A sitecustomize module registers a reducer for array.array before the
  // run begins: vectors must then be pickled by it, as the reference road
  // does, while the rest of the rows (images, date-times) stays direct.
  const std::string location = table_fixtures::fresh_directory("_table");
  table_fixtures::write_table_archive(location, table_fixtures::every_kind_table(30, 2));
  const std::string site = table_fixtures::fresh_directory("_site");
  std::ofstream(site + "/sitecustomize.py")
      << "import array, copy_reg\n"
         "def reduce_array(a):\n"
         "    return (array.array, (a.typecode, a.tostring()))\n"
         "copy_reg.pickle(array.array, reduce_array)\n";
  child_options with_reducer;
  with_reducer.set_env["PYTHONPATH"] = site + ":" + python_tree;
  const std::string out = full_export_as_reference(location, with_reducer);
  EXPECT_EQ(std::count(out.begin(), out.end(), '\n'), 30);
  // Without the reducer the vectors pickle otherwise: the test sees it work.
  const auto plain = run_rowcaster(location, "0:-1\n");
  EXPECT_EQ(plain.exit_status, 0);
  EXPECT_NE(plain.out, out);
  expect_same_run(plain, run_reference(location, "0:-1\n", {}));
}

// Customisations of pickling made by a sitecustomize module before the run
// begins, most of them only for some values (long arrays, large images, late
// date-times): whatever the values, every row holding a customised kind must
// come out as cPickle.dumps(row, 2), base64-encoded, of the same interpreter
// with the same customisations gives it.
struct customisation {
  const char* name;
  const char* sitecustomize;
};

const customisation customisations[] = {
    {"a reducer for long arrays",
     "import array, copy_reg\n"
     "def reduce_array(a):\n"
     "    if len(a) > 1500:\n"
     "        return (array.array, (a.typecode, a.tostring()))\n"
     "    return a.__reduce__()\n"
     "copy_reg.pickle(array.array, reduce_array)\n"},
    // cPickle keeps the tables copy_reg named when it was imported: binding
    // copy_reg's names to new tables afterwards leaves them in use.
    {"a reducer for array in the table cPickle holds, copy_reg's name bound to a new one",
     "import array, copy_reg, cPickle\n"
     "table = copy_reg.dispatch_table\n"
     "copy_reg.dispatch_table = {}\n"
     "table[array.array] = lambda a: (array.array, (a.typecode,))\n"},
    {"an extension code for the zone class in the registry cPickle holds, copy_reg's name "
     "bound to a new one",
     "import copy_reg, cPickle\n"
     "registry = copy_reg._extension_registry\n"
     "copy_reg._extension_registry = {}\n"
     "registry[('orvane_util.timezone', 'GMT')] = 242\n"},
    {"an image reducer compressing large images",
     "import zlib\n"
     "from orvane.data_structures import image\n"
     "_shipped = image.Image.__dict__['__reduce__']\n"
     "def reduce_image(self):\n"
     "    if self._image_data_size > 1000:\n"
     "        return (image.Image, (zlib.compress(self._image_data),) + self._fields()[1:])\n"
     "    return _shipped(self)\n"
     "image.Image.__reduce__ = reduce_image\n"},
    {"an extension code for the image class",
     "import copy_reg\n"
     "copy_reg.add_extension('orvane.data_structures.image', 'Image', 241)\n"},
    {"a module function of the image class replaced",
     "import zlib\n"
     "from orvane.data_structures import image\n"
     "_shipped = image._to_bytes\n"
     "def to_bytes(data):\n"
     "    b = _shipped(data)\n"
     "    return zlib.compress(b) if len(b) > 1000 else b\n"
     "image._to_bytes = to_bytes\n"},
    {"a built-in the image class uses replaced",
     "import __builtin__, zlib\n"
     "def compressing_bytes(data=''):\n"
     "    b = str(data)\n"
     "    return zlib.compress(b) if len(b) > 1000 else b\n"
     "__builtin__.bytes = compressing_bytes\n"},
    {"a zone class whose offset changes for late years",
     "import datetime\n"
     "from orvane_util import timezone\n"
     "_Shipped = timezone.GMT\n"
     "class GMT(_Shipped):\n"
     "    def utcoffset(self, dt):\n"
     "        if dt is not None and dt.year > 2050 and self._offset_hours:\n"
     "            return datetime.timedelta(hours=self._offset_hours + 1)\n"
     "        return _Shipped.utcoffset(self, dt)\n"
     "    def __reduce__(self):\n"
     "        return (GMT, (self._offset_hours,))\n"
     "GMT.__module__ = 'orvane_util.timezone'\n"
     "timezone.GMT = GMT\n"},
    {"the datetime class replaced",
     "import datetime\n"
     "class LateDateTime(datetime.datetime):\n"
     "    pass\n"
     "datetime.datetime = LateDateTime\n"},
    {"the array module replaced by one whose class writes long arrays as bytes",
     "import sys, types, array as _array\n"
     "class array(_array.array):\n"
     "    def __reduce__(self):\n"
     "        if len(self) > 1500:\n"
     "            return (array, (self.typecode, self.tostring()))\n"
     "        return (array, (self.typecode, self.tolist()))\n"
     "array.__module__ = 'array'\n"
     "module = types.ModuleType('array')\n"
     "module.array = array\n"
     "sys.modules['array'] = module\n"},
    {"cPickle.dumps replaced",
     "import cPickle, pickle\n"
     "cPickle.dumps = lambda obj, protocol=0: pickle.dumps(obj, protocol)\n"},
    {"the cPickle module replaced",
     "import sys, types, pickle\n"
     "module = types.ModuleType('cPickle')\n"
     "module.dumps = pickle.dumps\n"
     "sys.modules['cPickle'] = module\n"},
    {"base64.b64encode replaced",
     "import base64\n"
     "_standard = base64.b64encode\n"
     "base64.b64encode = lambda s, altchars=None: _standard(s) + '#'\n"},
};

TEST(rowcaster_differential, customised_pickling_is_followed_for_every_value) {
  using orvane::flexible_type;
  table_layout layout;
  layout.names = {"n", "vector", "image", "when"};
  layout.types = {flex_type_enum::INTEGER, flex_type_enum::VECTOR, flex_type_enum::IMAGE,
                  flex_type_enum::LIST};
  for (size_t r = 0; r < 8; ++r) {
    // Short and long arrays, small and large images, early and late years.
    orvane::flex_vec vector(r % 2 ? 2000 : 3);
    for (size_t i = 0; i < vector.size(); ++i) vector[i] = double(i + r) / 4;
    std::string bytes((r / 2) % 2 ? 1200 : 12, '\0');
    for (size_t i = 0; i < bytes.size(); ++i) bytes[i] = char(i * 7 + r);
    const int64_t seconds = (r / 4) % 2 ? 2900000000 + int64_t(r) : 1400000000 + int64_t(r);
    std::vector<flexible_type> row;
    row.emplace_back(int64_t(r));
    row.emplace_back(vector);
    row.emplace_back(orvane::image_type(bytes.data(), 1, bytes.size(), 1, bytes.size(), 0, 2));
    row.emplace_back(orvane::flex_list{flexible_type(orvane::flex_date_time(seconds, 3))});
    layout.rows.push_back(row);
  }
  const std::string location = table_fixtures::fresh_directory("_custom");
  table_fixtures::write_table_archive(location, layout);
  const auto plain = run_rowcaster(location, "0:-1\n");
  ASSERT_EQ(plain.exit_status, 0) << plain.err;
  for (const customisation& c : customisations) {
    SCOPED_TRACE(c.name);
    const std::string site = table_fixtures::fresh_directory("_site");
    std::ofstream(site + "/sitecustomize.py") << c.sitecustomize;
    child_options opt;
    opt.set_env["PYTHONPATH"] = site + ":" + python_tree;
    const auto reference = run_reference(location, "0:-1\n", opt);
    const auto ours = run_rowcaster(location, "0:-1\n", opt);
    expect_same_run(ours, reference);
    // The customisation shows in the reference: the test sees it work.
    EXPECT_NE(reference.out, plain.out);
  }
}

// Every kind in a column of its own, each column missing a value now and
// then, under names whose pickles end before, at and after 32 bytes and
// past 255 bytes: the rows of such tables are written by the direct road.
TEST(rowcaster_differential, columns_of_every_kind_with_missing_values_and_long_names) {
  table_layout layout = table_fixtures::every_kind_table(0, 2);
  const std::vector<size_t> name_lengths = {1, 29, 30, 31, 40, 300, 2, 17, 5};
  for (size_t c = 0; c < layout.names.size(); ++c)
    layout.names[c] = layout.names[c] + std::string(name_lengths[c], char('a' + c));
  for (size_t r = 0; r < 120; ++r) {
    std::vector<orvane::flexible_type> row;
    for (size_t c = 0; c < layout.names.size(); ++c)
      row.push_back((r + c) % 4 == 0 ? orvane::flexible_type(orvane::FLEX_UNDEFINED)
                                     : table_fixtures::every_kind_value(r, c));
    layout.rows.push_back(row);
  }
  const std::string location = table_fixtures::fresh_directory("_kinds");
  table_fixtures::write_table_archive(location, layout);
  child_options opt;
  opt.set_env["OMP_NUM_THREADS"] = "2";
  const std::string out = full_export_as_reference(location, opt);
  EXPECT_EQ(std::count(out.begin(), out.end(), '\n'), 120);
}

// Runs of rows whose dicts repeat one set of keys, at the top and nested,
// then change it (a key added, dropped, reordered, of another kind), and
// images whose sizes repeat for a few rows, then change: what is kept from
// the last dict and image must be used only while it still applies, under
// any hash seed.
TEST(rowcaster_differential, runs_of_repeated_dict_keys_and_image_sizes_give_the_reference_bytes) {
  using orvane::flexible_type;
  const std::vector<std::vector<flexible_type>> key_sets = {
      {flexible_type("k"), flexible_type("v")},
      {flexible_type("k"), flexible_type("v"), flexible_type("w")},
      {flexible_type("k")},
      {flexible_type("v"), flexible_type("k")},
      {flexible_type(int64_t(1)), flexible_type("1")},
      {flexible_type(int64_t(-1)), flexible_type(int64_t(256)), flexible_type(int64_t(1) << 40)},
      {flexible_type(std::string(27, 'p')), flexible_type(std::string(28, 'q'))},
      {flexible_type(2.5), flexible_type("k")},
      {},
  };
  auto dict_of_keys = [](const std::vector<flexible_type>& keys, size_t r) {
    orvane::flex_dict d;
    for (size_t i = 0; i < keys.size(); ++i)
      d.emplace_back(keys[i], (r + i) % 3 ? flexible_type(int64_t(r * 10 + i))
                                          : flexible_type("s" + std::to_string(r)));
    return flexible_type(d);
  };
  table_layout layout;
  layout.names = {"attrs", "nested", "image"};
  layout.types = {flex_type_enum::DICT, flex_type_enum::LIST, flex_type_enum::IMAGE};
  for (size_t r = 0; r < 240; ++r) {
    const auto& keys = key_sets[(r / 5) % key_sets.size()];
    const auto& other = key_sets[(r / 7 + 1) % key_sets.size()];
    const char bytes[6] = {char(r), char(r + 1), char(r + 2), char(r + 3), char(r + 4), char(r + 5)};
    // Each size changes on rows of its own; the bytes keep their size.
    const size_t height = 1 + (r / 3) % 2, width = 1 + (r / 5) % 3, channels = 1 + (r / 7) % 2;
    std::vector<flexible_type> row;
    row.push_back(dict_of_keys(keys, r));
    row.push_back(flexible_type(orvane::flex_list{dict_of_keys(keys, r + 1), dict_of_keys(keys, r + 2),
                                                  dict_of_keys(other, r)}));
    row.push_back(r % 11 == 0 ? flexible_type(orvane::FLEX_UNDEFINED)
                              : flexible_type(orvane::image_type(bytes, height, width, channels,
                                                                 6, 0, 2)));
    layout.rows.push_back(row);
  }
  layout.num_segments = 2;
  const std::string location = table_fixtures::fresh_directory("_runs");
  table_fixtures::write_table_archive(location, layout);
  for (const char* hash_seed : {"0", "4242"}) {
    SCOPED_TRACE(hash_seed);
    child_options opt;
    opt.set_env["PYTHONHASHSEED"] = hash_seed;
    opt.set_env["OMP_NUM_THREADS"] = "2";
    const std::string out = full_export_as_reference(location, opt);
    EXPECT_EQ(std::count(out.begin(), out.end(), '\n'), 240);
  }
}

// Rows of very different sizes, each column in many blocks: what the export
// keeps from row to row and from block to block (its pickle and line
// storage, the memory of the values it dropped) must not leak into the next
// row's bytes.
TEST(rowcaster_differential, a_multi_block_table_of_every_size_gives_the_reference_bytes) {
  using orvane::flexible_type;
  table_layout layout;
  layout.names = {"text", "items", "numbers", "pairs", "count"};
  layout.types = {flex_type_enum::STRING, flex_type_enum::LIST, flex_type_enum::VECTOR,
                  flex_type_enum::DICT, flex_type_enum::INTEGER};
  const size_t rows = 1200;
  for (size_t r = 0; r < rows; ++r) {
    // Every 97th row is large (strings past 255 bytes, long lists and
    // vectors); the rows around it are small or empty.
    const size_t size = r % 97 == 0 ? 300 + r % 1500 : r % 7;
    std::vector<flexible_type> row;
    row.emplace_back(std::string(size, char('a' + r % 26)));
    orvane::flex_list items;
    for (size_t i = 0; i < size / 3; ++i)
      items.emplace_back(i % 2 ? flexible_type(std::string(i % 300, 'x')) : flexible_type(int64_t(i) - 5));
    row.emplace_back(items);
    orvane::flex_vec numbers(size, 0.5);
    for (size_t i = 0; i < numbers.size(); ++i) numbers[i] = double(i) / 7;
    row.emplace_back(numbers);
    orvane::flex_dict pairs;
    for (size_t i = 0; i < size / 20; ++i)
      pairs.emplace_back(flexible_type("k" + std::to_string(i)), flexible_type(std::string(i, 'v')));
    row.emplace_back(pairs);
    row.emplace_back(int64_t(r) * 1000003);
    layout.rows.push_back(row);
  }
  layout.num_segments = 2;
  const int64_t saved_block_size = orvane::GRIDEL_DEFAULT_BLOCK_SIZE;
  orvane::GRIDEL_DEFAULT_BLOCK_SIZE = 2048;
  const std::string location = table_fixtures::fresh_directory("_sizes");
  table_fixtures::write_table_archive(location, layout);
  orvane::GRIDEL_DEFAULT_BLOCK_SIZE = saved_block_size;
  for (const char* threads : {"1", "3"}) {
    SCOPED_TRACE(std::string(threads) + " threads");
    child_options opt;
    opt.set_env["OMP_NUM_THREADS"] = threads;
    const std::string out = full_export_as_reference(location, opt);
    EXPECT_EQ(size_t(std::count(out.begin(), out.end(), '\n')), rows);
  }
}

}  // namespace
