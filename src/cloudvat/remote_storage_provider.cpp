// Offers the object-store client, the web downloader and the download cache
// to the file layer. Linked into a program, or loaded as the program's
// remote-storage module, this registers them during static initialisation.
#include <fileio/remote_storage.hpp>

#include <cloudvat/file_download_cache.hpp>
#include <cloudvat/s3_api.hpp>

namespace {

// Every download goes through the process-wide cache, so repeated requests for one URL may reuse
// its local copy.
std::string get_file(const std::string& url) {
  return orvane::file_download_cache::get_instance().get_file(url);
}

// cloudvat::upload_to_s3 is overloaded; this wrapper pins the URL form so it can be stored in the
// ops table, moving each by-value argument on.
std::future<std::string> upload_to_s3(std::string local_file, std::string url, std::string proxy,
                                      std::string endpoint) {
  return cloudvat::upload_to_s3(std::move(local_file), std::move(url), std::move(proxy),
                                std::move(endpoint));
}

std::pair<bool, bool> is_directory(std::string url, std::string proxy) {
  return cloudvat::is_directory(std::move(url), std::move(proxy));
}

cloudvat::list_objects_response list_directory(std::string url, std::string proxy) {
  return cloudvat::list_directory(std::move(url), std::move(proxy));
}

std::string delete_object(std::string url, std::string proxy) {
  return cloudvat::delete_object(std::move(url), std::move(proxy));
}

std::string delete_prefix(std::string url, std::string proxy) {
  return cloudvat::delete_prefix(std::move(url), std::move(proxy));
}

cloudvat::list_objects_response list_objects(std::string url, std::string proxy) {
  return cloudvat::list_objects(std::move(url), std::move(proxy));
}

bool calls_for_regional_retry(const std::string& error) {
  return cloudvat::calls_for_regional_retry(error);
}

// Aggregate initialisation is positional: the order here must follow the field order of
// remote_storage_ops.
const orvane::fileio::remote_storage_ops ops = {
    get_file,      upload_to_s3,  is_directory, list_directory,
    delete_object, delete_prefix, calls_for_regional_retry, list_objects};

// The comma expression runs register_remote_storage during static initialisation; the flag exists
// only to give that call a place to run.
const bool registered = (orvane::fileio::register_remote_storage(&ops), true);

}  // namespace
