#ifndef ORVANE_CLOUDVAT_FILE_DOWNLOAD_CACHE_HPP
#define ORVANE_CLOUDVAT_FILE_DOWNLOAD_CACHE_HPP

// Turns a name that cannot be read in place into a local file holding its
// content. Local names come back as they are (less "file://"); object-store
// and web names are downloaded into temporary files and remembered.

#include <cstdint>
#include <mutex>
#include <string>
#include <unordered_map>

namespace orvane {

class file_download_cache {
 public:
  struct file_metadata {
    std::string filename;
    // What the store reported of an "s3://" object before it was
    // downloaded; empty (size -1) when the listing failed or did not name
    // it, and for web files.
    std::string last_modified;
    int64_t size = -1;
    std::string etag;
  };

  static file_download_cache& get_instance();
  ~file_download_cache();

  // Throws std::ios_base::failure "Fail to download from ..." when the
  // content cannot be fetched.
  std::string get_file(const std::string& url);
  void release_cache(const std::string& url);

 private:
  file_download_cache() = default;
  std::mutex lock;
  std::unordered_map<std::string, file_metadata> url_to_file;
};

// The object's LastModified text, or empty text.
std::string get_s3_file_last_modified(const std::string& url);

}  // namespace orvane

#endif
