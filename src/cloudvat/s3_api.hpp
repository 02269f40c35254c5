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

#include <cloudvat/cv_transfer_limits.hpp>
#include <cloudvat/s3_names.hpp>

namespace cloudvat {

struct list_objects_response {
  std::string error;
  std::vector<std::string> directories;
  std::vector<std::string> objects;
  std::vector<std::string> objects_last_modified;
  // Parallel to `objects` as well: the size (-1 when the listing gave none)
  // and the ETag, by which the download cache sees a replaced object that
  // kept its LastModified second.
  std::vector<int64_t> objects_size;
  std::vector<std::string> objects_etag;
};

// Every request of an "s3://" name goes to the endpoint the name holds, or to
// the default host when it holds none; an endpoint argument (a regional
// endpoint of a retry) replaces both. The long forms name their endpoint
// apart: empty means the default host.
//
// Uploads and downloads run on a thread of their own; the future's text is
// empty on success.
std::future<std::string> upload_to_s3(std::string local_file, std::string url,
                                      std::string proxy = "", std::string endpoint = "");
std::future<std::string> upload_to_s3(std::string local_file, std::string bucket,
                                      std::string object_name, std::string access_key_id,
                                      std::string secret_key, std::string proxy,
                                      std::string endpoint);
std::future<std::string> download_from_s3(std::string url, std::string local_file,
                                          std::string proxy = "", std::string endpoint = "");
std::future<std::string> download_from_s3(std::string bucket, std::string object_name,
                                          std::string local_file, std::string access_key_id,
                                          std::string secret_key, std::string proxy,
                                          std::string endpoint);

// Whether a failed attempt is repeated on the regional endpoints of
// S3_END_POINTS: the store's reply carried the error code
// "PermanentRedirect" (the word elsewhere in the text, say in an object key,
// does not count), and the default host is the public service's, to which
// those endpoints belong. Signed requests meant for a store named by
// CLOUDVAT_S3_HOST never go anywhere else; with such a store, the endpoint a
// name holds is not retried elsewhere either.
bool calls_for_regional_retry(const std::string& error);

// Listings and deletions run on the calling thread; the first attempt goes
// to the endpoint the name holds, or to the default host, and a
// "PermanentRedirect" answer is retried on each regional endpoint of
// S3_END_POINTS in turn (see calls_for_regional_retry).
list_objects_response list_objects(std::string url, std::string proxy = "");
// One listing attempt against one endpoint (empty: the name's own).
list_objects_response list_objects_impl(s3url url, std::string proxy, std::string endpoint);
// (exists, is a directory)
std::pair<bool, bool> is_directory(std::string url, std::string proxy = "");
list_objects_response list_directory(std::string url, std::string proxy = "");
std::string delete_object(std::string url, std::string proxy = "");
std::string delete_object_impl(s3url url, std::string proxy, std::string endpoint);
// Deletes every object under the name as a directory (keys beginning with
// the object name and "/"); a bucket-only name clears the bucket.
std::string delete_prefix(std::string url, std::string proxy = "");
std::string delete_prefix_impl(s3url url, std::string proxy, std::string endpoint);

}  // namespace cloudvat

#endif
