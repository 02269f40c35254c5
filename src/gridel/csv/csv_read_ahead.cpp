#include <gridel/csv/csv_read_ahead.hpp>

#include <ios>
#include <utility>

#include <fileio/general_fstream.hpp>
#include <logger/assertions.hpp>

namespace orvane {

csv_read_ahead::csv_read_ahead(general_ifstream& fin) : fin(fin) {}

csv_read_ahead::~csv_read_ahead() {
  if (!reading) return;
  try {
    reading->join();
  } catch (...) {
    // The reading thread catches its errors; nothing else can come here.
  }
}

void csv_read_ahead::start(size_t read_size, size_t room_before) {
  // One read at a time: a second would race the first on the stream.
  CHECK_TRUE(reading == nullptr);
  // One more byte for the line feed a last pass may need.
  spare.reset_with_room_before(room_before, read_size + 1);
  last = piece{};
  last.requested = read_size;
  reading.reset(new thread());
  reading->launch([this]() { read_into_spare(); });
}

void csv_read_ahead::read_into_spare() {
  try {
    fin.read(spare.data(), static_cast<std::streamsize>(last.requested));
    last.got = static_cast<size_t>(fin.gcount());
    last.bad = fin.bad();
    last.eof = fin.eof();
    last.good = fin.good();
    last.bytes_read = fin.get_bytes_read();
    if (last.bytes_read == ~uint64_t(0) && last.eof) last.file_size = fin.file_size();
  } catch (...) {
    last.error = std::current_exception();
  }
  spare.set_size(last.got);
}

csv_read_ahead::piece csv_read_ahead::take(csv_pass_buffer& into) {
  CHECK_TRUE(reading != nullptr);
  reading->join();
  reading.reset();
  if (last.error) std::rethrow_exception(last.error);
  if (into.size() <= spare.room_before()) {
    spare.prepend(into.data(), into.size());
    std::swap(into, spare);
  } else {
    // A tail longer than the room (a line longer than it): copied once.
    into.append(spare.data(), spare.size());
  }
  spare.clear();
  return last;
}

}  // namespace orvane
