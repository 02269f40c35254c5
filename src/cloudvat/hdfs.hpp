/*
 * Declares a name-node connection whose only state is an opaque client handle, non-null exactly
 * when good() holds, and a Boost.Iostreams device that copies that handle to read or write one
 * file. The device's category makes it seekable and closable, so a boost::iostreams stream can
 * wrap it for input or output. Its one-argument seek and close take the direction from the write
 * flag fixed at construction. The device also keeps a count of bytes moved in each direction.
 */
#ifndef ORVANE_CLOUDVAT_HDFS_HPP
#define ORVANE_CLOUDVAT_HDFS_HPP

// Connection to an HDFS name node and a stream device over one HDFS file.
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
  hdfs(const std::string& host, uint16_t port);
  ~hdfs();
  hdfs(const hdfs&) = delete;
  hdfs& operator=(const hdfs&) = delete;

  bool good() const { return filesystem != nullptr; }

  static hdfs& get_hdfs();
  // Connections are pooled by host and port, and pooled entries are never dropped, so the returned
  // reference stays valid until the process exits.
  static hdfs& get_hdfs(const std::string& host, uint64_t port);

  std::vector<std::pair<std::string, bool>> list_files_and_stat(const std::string& path);
  std::vector<std::string> list_files(const std::string& path);
  uint64_t file_size(const std::string& path);
  bool path_exists(const std::string& path);
  bool is_directory(const std::string& path);
  bool create_directories(const std::string& path);
  bool chmod(const std::string& path, short mode);
  bool delete_file_recursive(const std::string& path);

  class hdfs_device {
   public:
    typedef char char_type;
    // Both tags are needed: seekable_device_tag lets one device serve reads, writes and seeks, and
    // closable_tag makes the stream call close(which) when it closes.
    struct category : public boost::iostreams::seekable_device_tag,
                      public boost::iostreams::closable_tag {};

    hdfs_device() = default;
    hdfs_device(const hdfs& connection, const std::string& path, bool write);

    std::streamsize read(char* buf, std::streamsize n);
    std::streamsize write(const char* buf, std::streamsize n);
    std::streampos seek(boost::iostreams::stream_offset off, std::ios_base::seekdir way,
                        std::ios_base::openmode which);
    // Streams that call the two-argument form get the direction chosen at construction: out when
    // writing, in otherwise.
    std::streampos seek(boost::iostreams::stream_offset off, std::ios_base::seekdir way) {
      return seek(off, way, writing ? std::ios_base::out : std::ios_base::in);
    }
    void close(std::ios_base::openmode which);
    void close() { close(writing ? std::ios_base::out : std::ios_base::in); }
    uint64_t get_bytes_read() const { return bytes_read; }
    uint64_t get_bytes_written() const { return bytes_written; }

   private:
    // Both handles stay null in a default-built device; the constructor copies filesystem from the
    // connection it is given.
    void* filesystem = nullptr;
    void* file = nullptr;
    uint64_t bytes_read = 0;
    uint64_t bytes_written = 0;
    bool writing = false;
  };

 private:
  void* filesystem = nullptr;
};

}  // namespace orvane

#endif
