#include <cloudvat/file_download_cache.hpp>

#include <boost/filesystem.hpp>

#include <cloudvat/s3_api.hpp>
#include <cloudvat/web_downloader.hpp>
#include <fileio/location.hpp>
#include <fileio/open_failure.hpp>
#include <fileio/sanitize_url.hpp>
#include <fileio/temp_files.hpp>
#include <logger/assertions.hpp>
#include <logger/logger.hpp>

namespace orvane {

namespace {

bool is_s3(const std::string& url) {
  return fileio::parse_location(url).kind == fileio::storage_kind::s3;
}

// What a listing tells of one object. LastModified comes to the second, so a
// replacement within the second of the cached copy shows only in its size or
// ETag.
struct object_version {
  std::string last_modified;
  int64_t size = -1;
  std::string etag;
  std::string error;  // why the listing failed; empty otherwise

  bool same_object_as(const file_download_cache::file_metadata& cached) const {
    return last_modified == cached.last_modified && size == cached.size && etag == cached.etag;
  }
};

// The object's version; all empty when the listing failed or did not name the
// object itself (keys that merely begin with its name do not count).
object_version read_object_version(const std::string& url) {
  object_version version;
  cloudvat::s3url parsed;
  if (!cloudvat::parse_s3url(url, parsed)) return version;
  const std::string canonical = cloudvat::string_from_s3url(parsed);
  cloudvat::list_objects_response response = cloudvat::list_objects(url, "");
  if (!response.error.empty()) {
    version.error = response.error;
    return version;
  }
  for (size_t i = 0; i < response.objects.size(); ++i) {
    if (response.objects[i] != canonical) continue;
    if (i < response.objects_last_modified.size()) {
      version.last_modified = response.objects_last_modified[i];
    }
    if (i < response.objects_size.size()) version.size = response.objects_size[i];
    if (i < response.objects_etag.size()) version.etag = response.objects_etag[i];
    break;
  }
  return version;
}

}  // namespace

std::string get_s3_file_last_modified(const std::string& url) {
  return read_object_version(url).last_modified;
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
  const bool object_store = is_s3(url);
  {
    std::lock_guard<std::mutex> guard(lock);
    auto it = url_to_file.find(url);
    if (it != url_to_file.end()) {
      if (!object_store) return it->second.filename;
      const object_version current = read_object_version(url);
      if (!current.error.empty()) {
        // The copy counts as current only when nothing was known of the
        // object at download time either (a key that may read objects but
        // not list them); otherwise it is fetched again.
        LOG_STREAM(LOG_WARNING) << "Could not revalidate the cached copy of " << sanitize_url(url)
                                << ": " << sanitize_url(current.error) << std::endl;
      }
      if (current.same_object_as(it->second)) return it->second.filename;
    }
  }

  if (object_store) {
    // Read before the download: a change made while it runs then differs from
    // what is stored and leads to another download later.
    const object_version version = read_object_version(url);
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
      // The store's error code, or the whole text: it holds the reply's
      // status and code but never the store's own words.
      const std::string reason = cloudvat::get_s3_error_code(error);
      THROW_LOGGED_OPEN_FAILURE("Fail to download from " + sanitize_url(url) + ". " + reason,
                                reason);
    }
    std::lock_guard<std::mutex> guard(lock);
    file_metadata& entry = url_to_file[url];
    entry.filename = local;
    entry.last_modified = version.last_modified;
    entry.size = version.size;
    entry.etag = version.etag;
    return local;
  }

  int status;
  bool is_temporary;
  std::string local;
  std::string reason;
  std::tie(status, is_temporary, local) = download_url(url, &reason);
  if (status != 0) {
    if (reason.empty()) reason = get_curl_error_string(status);
    THROW_LOGGED_OPEN_FAILURE("Fail to download from " + sanitize_url(url) + ". " + reason, reason);
  }
  if (is_temporary) {
    std::lock_guard<std::mutex> guard(lock);
    file_metadata entry;
    entry.filename = local;
    url_to_file[url] = entry;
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
