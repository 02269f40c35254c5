// Writes a small table with a column of every kind as a directory archive,
// for `make demo` and for trying rowcaster by hand:
//
//   rowcaster_sample_table <directory> [rows]
#include <cstdlib>
#include <iostream>
#include <string>

#include "common/table_fixtures.hpp"
#include <fileio/sanitize_url.hpp>

int main(int argc, char** argv) {
  if (argc < 2 || argc > 3) {
    std::cerr << "Usage: " << argv[0] << " <directory> [rows]" << std::endl;
    return 1;
  }
  try {
    const size_t rows = argc == 3 ? std::stoul(argv[2]) : 8;
    const auto layout = table_fixtures::every_kind_table(rows, 2);
    table_fixtures::write_table_archive(argv[1], layout);
    std::cout << "wrote a table of " << rows << " rows and " << layout.names.size()
              << " columns to " << orvane::sanitize_url(argv[1]) << std::endl;
  } catch (const std::exception& e) {
    std::cerr << argv[0] << ": " << e.what() << std::endl;
    return 1;
  } catch (const char* e) {
    std::cerr << argv[0] << ": " << e << std::endl;
    return 1;
  } catch (const std::string& e) {
    std::cerr << argv[0] << ": " << e << std::endl;
    return 1;
  }
  return 0;
}
