// Writing a table as a CSV file.
#include <gridel/tables/gridel.hpp>

#include <exception>
#include <ios>

#include <fileio/general_fstream.hpp>
#include <fileio/sanitize_url.hpp>
#include <gridel/csv/csv_writer.hpp>
#include <gridel/tables/gridel_reader.hpp>
#include <logger/assertions.hpp>

namespace orvane {

void gridel::save_as_csv(std::string path, csv_writer& writer) const {
  std::unique_ptr<general_ofstream> fout;
  try {
    fout.reset(new general_ofstream(path));
  } catch (const std::ios_base::failure&) {
    // The stream has logged why; the caller gets one message.
  }
  if (!fout || !fout->good()) {
    THROW_LOGGED_STRING("Unable to open " + sanitize_url(path) + " for write");
  }
  {
    std::unique_ptr<gridel_reader> reader = get_reader(1);
    writer.write_header(*fout, column_names());
    auto end = reader->end(0);
    for (auto it = reader->begin(0); it != end; ++it) writer.write(*fout, *it);
  }
  // A write that failed, or a close that cannot complete the file (an
  // upload, the end of a gzip stream), must not pass for success.
  if (!fout->good()) THROW_LOGGED_IO_FAILURE("Unable to write " + sanitize_url(path));
  fout->close();
  if (fout->fail()) THROW_LOGGED_IO_FAILURE("Unable to write " + sanitize_url(path));
}

}  // namespace orvane
