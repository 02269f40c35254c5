#ifndef ORVANE_FILEIO_HDFS_HPP
#define ORVANE_FILEIO_HDFS_HPP

// Connection to an HDFS name node and a stream device over one HDFS file,
// served by the HDFS client library that is bound at run time.
// Connections are cached per (host, port) for the life of the process, good
// or not, and never retried.

#include <cstdint>
#include <ios>
#include <string>
#include <utility>
#include <vector>

#include <boost/iostreams/categories.hpp>
#include <boost/iostreams/positioning.hpp>

namespace orvane {

class hdfs {
 public:
  // Connects; never throws. A failed connection stays, with good() false.
  hdfs(const std::string& host, uint16_t port);
  ~hdfs();
  hdfs(const hdfs&) = delete;
  hdfs& operator=(const hdfs&) = delete;

  bool good() const { return filesystem != nullptr; }
  // Why the connection failed, in the library's words (the system's text of
  // the error number it set); empty when it is good or did not say.
  const std::string& failure_reason() const { return failure; }

  // The machine's configured file system ("default", 0), made on first use.
  static hdfs& get_hdfs();
  // The connection for (host, port), made on first use. A port above 65535
  // gives a connection that is not good, without trying another port.
  static hdfs& get_hdfs(const std::string& host, uint64_t port);

  // The queries require a good connection (a failed check otherwise).
  // (name as the library gives it, is directory); empty unless a directory.
  std::vector<std::pair<std::string, bool>> list_files_and_stat(const std::string& path);
  std::vector<std::string> list_files(const std::string& path);
  // All bits set when the path cannot be queried.
  uint64_t file_size(const std::string& path);
  bool path_exists(const std::string& path);
  bool is_directory(const std::string& path);
  // These three return false on a connection that is not good.
  bool create_directories(const std::string& path);
  bool chmod(const std::string& path, short mode);
  bool delete_file_recursive(const std::string& path);

  // Reads or writes one file. Copies share the open file; closing the side
  // the file was opened for (input for reading, output for writing) closes
  // it, a written file being flushed first.
  class hdfs_device {
   public:
    typedef char char_type;
    struct category : public boost::iostreams::seekable_device_tag,
                      public boost::iostreams::closable_tag {};

    hdfs_device() = default;
    // On a connection that is not good no file is opened.
    hdfs_device(const hdfs& connection, const std::string& path, bool write);

    std::streamsize read(char* buf, std::streamsize n);
    std::streamsize write(const char* buf, std::streamsize n);
    // The new position, or -1 when the seek failed. A seek from the end
    // needs the file's size from the name node.
    std::streampos seek(boost::iostreams::stream_offset off, std::ios_base::seekdir way,
                        std::ios_base::openmode which);
    std::streampos seek(boost::iostreams::stream_offset off, std::ios_base::seekdir way) {
      return seek(off, way, writing ? std::ios_base::out : std::ios_base::in);
    }
    void close(std::ios_base::openmode which);
    void close() { close(writing ? std::ios_base::out : std::ios_base::in); }
    uint64_t get_bytes_read() const { return bytes_read; }
    uint64_t get_bytes_written() const { return bytes_written; }
    bool has_file() const { return file != nullptr; }

   private:
    void* filesystem = nullptr;
    void* file = nullptr;
    uint64_t bytes_read = 0;
    uint64_t bytes_written = 0;
    // Kept by the device itself: the library's file record is opaque.
    bool writing = false;
    std::string path;
  };

 private:
  struct refused_tag {};
  hdfs(const std::string& host, uint64_t port, refused_tag);

  void* filesystem = nullptr;
  std::string failure;
};

}  // namespace orvane

#endif
