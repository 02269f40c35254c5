#ifndef ORVANE_CLOUDVAT_S3_API_HPP
#define ORVANE_CLOUDVAT_S3_API_HPP

// Object-store transfer functions used by the file access layer. Failures are
// error texts (empty text means success), never exceptions, except that
// opening the local file of a transfer may raise the general streams' I/O
// failure.

#include <cstdint>
#include <future>
#include <string>
#include <utility>
#include <vector>

#include <cloudvat/s3_names.hpp>

namespace cloudvat {

struct list_objects_response {
  std::string error;
  std::vector<std::string> directories;
  std::vector<std::string> objects;
  std::vector<std::string> objects_last_modified;
};

std::future<std::string> upload_to_s3(std::string local_file, std::string url,
                                      std::string proxy = "", std::string endpoint = "");
std::future<std::string> download_from_s3(std::string url, std::string local_file,
                                          std::string proxy = "", std::string endpoint = "");

list_objects_response list_objects(std::string url, std::string proxy = "");
// (exists, is a directory)
std::pair<bool, bool> is_directory(std::string url, std::string proxy = "");
list_objects_response list_directory(std::string url, std::string proxy = "");
std::string delete_object(std::string url, std::string proxy = "");
std::string delete_prefix(std::string url, std::string proxy = "");

void set_upload_timeout(int64_t timeout);
void set_download_timeout(int64_t timeout);

}  // namespace cloudvat

#endif
