#ifndef ORVANE_GRIDEL_CSV_READ_AHEAD_HPP
#define ORVANE_GRIDEL_CSV_READ_AHEAD_HPP

// Reading the passes of the CSV import one pass ahead, on a thread of its
// own, so that the read of the next pass overlaps the parse and the write
// of this one instead of leaving the pool idle. One read is in flight at a
// time, into one spare buffer: memory stays two pass buffers whatever the
// file size.

#include <cstddef>
#include <cstdint>
#include <exception>
#include <memory>

#include <gridel/csv/csv_pass_buffer.hpp>
#include <parallel/pthread_tools.hpp>

namespace orvane {

class general_ifstream;

class csv_read_ahead {
 public:
  /// What the stream said after the read of one piece; taken on the
  /// reading thread, so that the parse can use it later as if it had just
  /// read the piece itself.
  struct piece {
    size_t requested = 0;
    size_t got = 0;
    bool bad = false;
    bool eof = false;
    bool good = false;
    uint64_t bytes_read = 0;
    // Asked only of a stream that met its end without knowing its position.
    uint64_t file_size = 0;
    // An error the read raised, to be raised again when the piece is taken.
    std::exception_ptr error;
  };

  /// Reads from fin, which nobody else may use while a read is in flight.
  explicit csv_read_ahead(general_ifstream& fin);
  csv_read_ahead(const csv_read_ahead&) = delete;
  csv_read_ahead& operator=(const csv_read_ahead&) = delete;
  /// Waits for a read in flight; what it read is dropped.
  ~csv_read_ahead();

  /// Starts reading the next read_size bytes into the spare buffer, after
  /// room_before bytes left free for the tail of the pass before. No read
  /// may be in flight.
  void start(size_t read_size, size_t room_before);
  bool in_flight() const { return reading != nullptr; }

  /// Waits for the read in flight and makes `into` hold the unparsed
  /// tail it held followed by the bytes read; the buffer it held becomes
  /// the spare one. An error the read raised is raised here.
  piece take(csv_pass_buffer& into);

 private:
  void read_into_spare();

  general_ifstream& fin;
  csv_pass_buffer spare;
  piece last;
  std::unique_ptr<thread> reading;
};

}  // namespace orvane

#endif
