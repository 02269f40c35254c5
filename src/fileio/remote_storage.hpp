#ifndef ORVANE_FILEIO_REMOTE_STORAGE_HPP
#define ORVANE_FILEIO_REMOTE_STORAGE_HPP

// The file layer's way to object-store and web names. The clients behind it
// (object store, web downloader, download cache, with libcurl, TLS and XML)
// are not part of the program's start: a program that links them registers
// them at static initialisation; otherwise the shared module that holds them
// is loaded, from the program's own directory, the first time a remote name
// is used. A run on local tables never loads them.

#include <future>
#include <string>
#include <utility>

namespace cloudvat {
struct list_objects_response;
}

namespace orvane {
namespace fileio {

/// The remote operations the file layer uses, as the clients define them.
struct remote_storage_ops {
  /// Local file holding the name's contents (download cache).
  std::string (*get_file)(const std::string& url);
  /// Uploads a local file to an "s3://" name through one endpoint ("" for
  /// the name's own); the future's value is the error text, empty on success.
  std::future<std::string> (*upload_to_s3)(std::string local_file, std::string url,
                                           std::string proxy, std::string endpoint);
  std::pair<bool, bool> (*is_directory)(std::string url, std::string proxy);
  cloudvat::list_objects_response (*list_directory)(std::string url, std::string proxy);
  std::string (*delete_object)(std::string url, std::string proxy);
  std::string (*delete_prefix)(std::string url, std::string proxy);
  /// Whether a failed attempt is repeated on the regional endpoints.
  bool (*calls_for_regional_retry)(const std::string& error);
  /// Every object under an "s3://" name, with the store's error if any.
  cloudvat::list_objects_response (*list_objects)(std::string url, std::string proxy);
};

/// File name of the shared module, looked for beside the program.
extern const char* const REMOTE_STORAGE_MODULE;

/// Called by the clients, at static initialisation, to offer their operations.
void register_remote_storage(const remote_storage_ops* ops);

/// The remote operations, loading the module on first use. Fails with an
/// I/O error when the module cannot be loaded or offers nothing.
const remote_storage_ops& remote_storage();

}  // namespace fileio
}  // namespace orvane

#endif
