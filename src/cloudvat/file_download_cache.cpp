#include <cloudvat/file_download_cache.hpp>

#include <boost/filesystem.hpp>

#include <cloudvat/s3_api.hpp>
#include <cloudvat/web_downloader.hpp>
#include <fileio/sanitize_url.hpp>
#include <fileio/temp_files.hpp>
#include <logger/assertions.hpp>
#include <logger/logger.hpp>

namespace orvane {

namespace {
const std::string S3_PREFIX = "s3://";

bool is_s3(const std::string& url) { return url.compare(0, S3_PREFIX.size(), S3_PREFIX) == 0; }
}  // namespace

std::string get_s3_file_last_modified(const std::string& url) {
  cloudvat::s3url parsed;
  if (!cloudvat::parse_s3url(url, parsed)) return "";
  // The object name is listed as a prefix; only the entry that is the object
  // itself counts, not keys that merely begin with its name.
  std::string canonical = cloudvat::string_from_s3url(parsed);
  cloudvat::list_objects_response response = cloudvat::list_objects(url, "");
  if (!response.error.empty()) return "";
  for (size_t i = 0; i < response.objects.size() && i < response.objects_last_modified.size(); ++i) {
    if (response.objects[i] == canonical) return response.objects_last_modified[i];
  }
  return "";
}

file_download_cache& file_download_cache::get_instance() {
  static file_download_cache cache;
  return cache;
}

file_download_cache::~file_download_cache() {
  for (auto& entry : url_to_file) delete_temp_file(entry.second.filename);
  url_to_file.clear();
}

std::string file_download_cache::get_file(const std::string& url) {
  {
    std::lock_guard<std::mutex> guard(lock);
    auto it = url_to_file.find(url);
    if (it != url_to_file.end()) {
      if (!is_s3(url) || get_s3_file_last_modified(url) == it->second.last_modified) {
        return it->second.filename;
      }
    }
  }

  if (is_s3(url)) {
    // Read before the download: a change made while it runs then differs from
    // what is stored and leads to another download later.
    std::string last_modified = get_s3_file_last_modified(url);
    std::string local = get_temp_name();
    std::string error = create_temp_file(local)
                            ? cloudvat::download_from_s3(url, local, "", "").get()
                            : std::string("Cannot create ") + local;
    for (size_t i = 0; cloudvat::calls_for_regional_retry(error) &&
                       i < cloudvat::S3_END_POINTS.size();
         ++i) {
      error = cloudvat::download_from_s3(url, local, "", cloudvat::S3_END_POINTS[i]).get();
    }
    if (!error.empty()) {
      if (!delete_temp_file(local)) {
        LOG_STREAM(LOG_WARNING) << "Could not delete failed cached file: " << local << std::endl;
      }
      THROW_LOGGED_IO_FAILURE("Fail to download from " + sanitize_url(url) + ". " +
                              cloudvat::get_s3_error_code(error));
    }
    std::lock_guard<std::mutex> guard(lock);
    file_metadata& entry = url_to_file[url];
    entry.filename = local;
    entry.last_modified = last_modified;
    return local;
  }

  int status;
  bool is_temporary;
  std::string local;
  std::string reason;
  std::tie(status, is_temporary, local) = download_url(url, &reason);
  if (status != 0) {
    THROW_LOGGED_IO_FAILURE("Fail to download from " + sanitize_url(url) + ". " +
                            (reason.empty() ? get_curl_error_string(status) : reason));
  }
  if (is_temporary) {
    std::lock_guard<std::mutex> guard(lock);
    url_to_file[url] = file_metadata{local, ""};
  }
  return local;
}

void file_download_cache::release_cache(const std::string& url) {
  std::lock_guard<std::mutex> guard(lock);
  auto it = url_to_file.find(url);
  if (it == url_to_file.end()) return;
  delete_temp_file(it->second.filename);
  url_to_file.erase(it);
}

}  // namespace orvane
