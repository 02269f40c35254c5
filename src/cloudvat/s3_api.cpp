/*
 * Carries out object-store transfers through connection objects built afresh for each attempt from
 * a parsed name, its keys and an endpoint. Uploads and downloads open the local file on the
 * calling thread and then stream through callback objects on a std::async thread; these callbacks
 * log progress and can stop the transfer. Listings and deletions run on the caller's thread
 * through with_regional_retry, which repeats an attempt on each regional endpoint while
 * calls_for_regional_retry accepts the previous error. Every failure ends as error text, with the
 * empty text meaning success. is_directory and list_directory build on list_objects by matching
 * canonical names.
 */
#include <cloudvat/s3_api.hpp>

#include <memory>

#include <cloudvat/cv_connection.hpp>
#include <cloudvat/cv_request.hpp>
#include <fileio/general_fstream.hpp>
#include <fileio/sanitize_url.hpp>
#include <logger/logger.hpp>
#include <util/cancel.hpp>

namespace cloudvat {

namespace {

// Returned as the error text whenever a name fails to parse, and when an upload or download name
// has no object key.
const char* const MALFORMED_URL = "Malformed URL";
const char* const CANCELLED_BY_USER = "Download cancelled by user.";
// No Cache-Control header on uploads.
const uint32_t NO_CACHE_AGE = 4294967295u;
// One progress line per this many bytes at most.
const uint64_t PROGRESS_STEP = 1048575;

// Early failures found on the calling thread come back as ready futures, so callers wait on every
// result in the same way.
std::future<std::string> return_future_immediately(std::string text) {
  std::promise<std::string> promise;
  promise.set_value(std::move(text));
  return promise.get_future();
}

// Runs `work`; a failure becomes its text, success the empty text.
template <typename Work>
std::string error_text_of(Work&& work) {
  // Every kind of throw, C strings and std::string included, becomes text; only a clean return
  // gives the empty text that means success.
  try {
    work();
    return "";
  } catch (const std::exception& e) {
    return e.what();
  } catch (const char* s) {
    return s;
  } catch (const std::string& s) {
    return s;
  } catch (...) {
    return "Unknown Exception";
  }
}

// The host every request of a name goes to: the regional endpoint of a retry
// when one is given, else the endpoint the name holds, else (empty) the
// client's default host. No request of a name chooses its host otherwise.
const std::string& endpoint_for(const s3url& name, const std::string& regional) {
  // Returns a reference to one of the arguments, so the result lives only as long as they do.
  return regional.empty() ? name.endpoint : regional;
}

std::shared_ptr<CvConnection> make_connection(const s3url& name, const std::string& proxy,
                                              const std::string& regional) {
  const std::string& host = endpoint_for(name, regional);
  // The config receives raw pointers into name, proxy and host; HTTPS is set on every connection.
  CvConfig config;
  config.accKey = name.access_key_id.c_str();
  config.secKey = name.secret_key.c_str();
  config.host = host.c_str();
  config.isHttps = true;
  config.proxy = proxy.c_str();
  return std::make_shared<CvConnection>(config);
}

// The object of the long forms, which name their endpoint apart ("" for the
// default host).
s3url object_of(std::string bucket, std::string object_name, std::string access_key_id,
                std::string secret_key, std::string endpoint) {
  s3url name;
  name.access_key_id = std::move(access_key_id);
  name.secret_key = std::move(secret_key);
  name.bucket = std::move(bucket);
  name.object_name = std::move(object_name);
  name.endpoint = std::move(endpoint);
  return name;
}

class stream_uploader : public CvPutRequestUploader {
 public:
  stream_uploader(std::shared_ptr<orvane::general_ifstream> in, uint64_t file_size)
      : in_(std::move(in)), file_size_(file_size) {}

  size_t onUpload(void* buffer, size_t size) override {
    // requested_ adds the size asked for, not the bytes delivered, so the progress figure is
    // capped with std::min; gcount is returned, so a short read at end of file tells the client
    // how much was left.
    in_->read(static_cast<char*>(buffer), static_cast<std::streamsize>(size));
    size_t delivered = static_cast<size_t>(in_->gcount());
    requested_ += size;
    // A line is logged once more than PROGRESS_STEP bytes have passed since the last one: with
    // 16384-byte chunks, the 64th chunk brings the total to 1048576, which exceeds 1048575.
    if (requested_ - last_logged_ > PROGRESS_STEP) {
      LOG_STREAM(LOG_PROGRESS) << get_readable_size_string(std::min(file_size_, requested_))
                               << " uploaded -- " << get_readable_size_string(file_size_)
                               << " total" << std::endl;
      last_logged_ = requested_;
    }
    return delivered;
  }

 private:
  std::shared_ptr<orvane::general_ifstream> in_;
  uint64_t file_size_;
  uint64_t requested_ = 0;
  uint64_t last_logged_ = 0;
};

class stream_downloader : public CvGetResponseLoader {
 public:
  explicit stream_downloader(std::shared_ptr<orvane::general_ofstream> out) : out_(std::move(out)) {}

  // Each chunk is written before the cancel check, so a cancelled download keeps the chunk it had
  // in hand. A return of 0 instead of size stops the request; start_download then sees the
  // response as truncated and uses cancelled() to tell a cancellation from a write failure.
  size_t onLoad(const void* data, size_t size, int64_t total) override {
    out_->write(static_cast<const char*>(data), static_cast<std::streamsize>(size));
    received_ += size;
    if (received_ - last_logged_ > PROGRESS_STEP) {
      LOG_STREAM(LOG_PROGRESS) << get_readable_size_string(received_) << " downloaded -- "
                               << get_readable_size_string(total) << " total" << std::endl;
      last_logged_ = received_;
    }
    if (quillnet::must_cancel()) {
      cancelled_ = true;
      return 0;
    }
    return out_->fail() ? 0 : size;
  }

  bool cancelled() const { return cancelled_; }

 private:
  std::shared_ptr<orvane::general_ofstream> out_;
  int64_t received_ = 0;
  int64_t last_logged_ = 0;
  bool cancelled_ = false;
};

// The last bytes of a download reach the disk here; a copy whose close
// failed must not pass for whole.
bool close_checked(orvane::general_ofstream& out) {
  // close may throw as well as set the fail state; either counts as a failed close.
  try {
    out.close();
  } catch (...) {
    return false;
  }
  return !out.fail();
}

// These overloads let with_regional_retry read the error of string results and of listings alike.
std::string error_of(const std::string& text) { return text; }
std::string error_of(const list_objects_response& response) { return response.error; }

// The first attempt goes to the endpoint the name holds, or to the default
// host; a "PermanentRedirect" answer is retried on each regional endpoint in
// turn, and the last answer counts.
template <typename Attempt>
auto with_regional_retry(Attempt attempt) -> decltype(attempt(std::string())) {
  // An empty endpoint means the name's own endpoint or the default host. At most 1 +
  // S3_END_POINTS.size() attempts run, each endpoint once, and the loop stops at the first answer
  // that does not call for a retry.
  auto result = attempt(std::string());
  for (size_t i = 0; i < S3_END_POINTS.size() && calls_for_regional_retry(error_of(result));
       ++i) {
    result = attempt(S3_END_POINTS[i]);
  }
  return result;
}

list_objects_response malformed_listing() {
  list_objects_response response;
  response.error = MALFORMED_URL;
  return response;
}

// The error code of a store's reply as the client words it at the end of its
// message: "... HTTP 301 (Code='<code>').". Only the end counts: the object
// key stands before it and may hold the same words; a message cut at the
// client's length limit may have lost it, and then has none.
std::string reply_error_code(const std::string& error) {
  const std::string open = "(Code='", close = "').";
  // A text at the client's length limit may have been cut, and one shorter than "')." cannot end
  // with it; neither yields a code.
  if (error.size() >= CV_MAX_MESSAGE_LENGTH || error.size() < close.size()) return "";
  if (error.compare(error.size() - close.size(), close.size(), close) != 0) return "";
  const size_t at = error.rfind(open);
  // The opening form must end before the closing one starts. For "... HTTP 301
  // (Code='PermanentRedirect')." the code is PermanentRedirect. For "(Code=')." (9 characters) the
  // opening form ends at 7 while the closing one starts at 6, so no code is found.
  if (at == std::string::npos || at + open.size() > error.size() - close.size()) return "";
  const size_t begin = at + open.size();
  const std::string code = error.substr(begin, error.size() - close.size() - begin);
  return isPlainErrorCode(code) ? code : "";
}

}  // namespace

bool calls_for_regional_retry(const std::string& error) {
  // Both conditions must hold: the reply's code is PermanentRedirect, and the default host belongs
  // to the public service.
  return reply_error_code(error) == "PermanentRedirect" && CvSettings::current().defaultIsPublic();
}

namespace {

std::future<std::string> start_upload(const std::string& local_file, const s3url& name,
                                      const std::string& proxy, const std::string& regional) {
  auto in = std::make_shared<orvane::general_ifstream>(local_file, false);
  // Opening and sizing the file happen on the calling thread, so those failures return at once,
  // before any connection exists.
  if (!in->good()) return return_future_immediately("File " + local_file + " cannot be opened.");
  uint64_t file_size = in->file_size();
  if (file_size == static_cast<uint64_t>(-1)) {
    return return_future_immediately("Size of file " + local_file + " cannot be obtained.");
  }
  auto connection = make_connection(name, proxy, regional);
  limit_upload(*connection);
  // Copies are captured because name is a reference the caller may drop once this returns; the
  // shared pointers keep the stream and the connection alive for the thread.
  const std::string bucket = name.bucket, object_name = name.object_name;
  return std::async(std::launch::async, [in, file_size, bucket, object_name, connection]() {
    return error_text_of([&] {
      LOG_STREAM(LOG_PROGRESS) << "Uploading to "
                               << orvane::sanitize_object_path(bucket + "/" + object_name)
                               << std::endl;
      stream_uploader uploader(in, file_size);
      connection->put(bucket.c_str(), object_name.c_str(), &uploader, file_size, nullptr,
                      NO_CACHE_AGE, false, false);
    });
  });
}

std::future<std::string> start_download(const s3url& name, const std::string& local_file,
                                        const std::string& proxy, const std::string& regional) {
  auto out = std::make_shared<orvane::general_ofstream>(local_file, false);
  // As with uploads, the local file is opened and the download limit is set before the thread
  // starts.
  if (!out->good()) return return_future_immediately("File " + local_file + " cannot be opened.");
  auto connection = make_connection(name, proxy, regional);
  limit_download(*connection);
  const std::string bucket = name.bucket, object_name = name.object_name;
  return std::async(std::launch::async, [out, bucket, object_name, connection, local_file]() {
    std::string result;
    std::string error = error_text_of([&] {
      stream_downloader loader(out);
      CvGetResponse response;
      // Preset to -1 so that a get that never records a length reads as a missing object;
      // isTruncated starts false so that only an early stop marks the download as cut short.
      response.loadedContentLength = -1;
      response.isTruncated = false;
      LOG_STREAM(LOG_PROGRESS) << "Downloading from "
                               << orvane::sanitize_object_path(bucket + "/" + object_name)
                               << std::endl;
      connection->get(bucket.c_str(), object_name.c_str(), &loader, &response);
      if (response.loadedContentLength == -1) {
        result = "S3 location: bucket=" + bucket +
                 " key=" + orvane::sanitize_object_path(object_name) + " not found";
      } else if (response.isTruncated) {
        result = loader.cancelled() ? CANCELLED_BY_USER
                                    : "Unexpected failure encountered writing to " + local_file;
      }
    });
    // A cancellation that came before any data (a store that stalls) ends
    // the request through its progress callback, with an error of its own.
    if (!error.empty()) return quillnet::must_cancel() ? CANCELLED_BY_USER : error;
    // Only a download that has reported nothing so far is closed and checked; a failed close turns
    // that success into a write error.
    if (result.empty() && !close_checked(*out)) {
      result = "Unexpected failure encountered writing to " + local_file;
    }
    return result;
  });
}

}  // namespace

// The long forms pass no regional endpoint, so their own endpoint argument (empty for the default
// host) serves the request.
std::future<std::string> upload_to_s3(std::string local_file, std::string bucket,
                                      std::string object_name, std::string access_key_id,
                                      std::string secret_key, std::string proxy,
                                      std::string endpoint) {
  return start_upload(local_file,
                      object_of(std::move(bucket), std::move(object_name),
                                std::move(access_key_id), std::move(secret_key),
                                std::move(endpoint)),
                      proxy, "");
}

std::future<std::string> upload_to_s3(std::string local_file, std::string url, std::string proxy,
                                      std::string endpoint) {
  s3url parsed;
  // A bucket-only name is refused, because a transfer needs an object key.
  if (!parse_s3url(url, parsed) || parsed.object_name.empty()) {
    return return_future_immediately(MALFORMED_URL);
  }
  return start_upload(local_file, parsed, proxy, endpoint);
}

std::future<std::string> download_from_s3(std::string bucket, std::string object_name,
                                          std::string local_file, std::string access_key_id,
                                          std::string secret_key, std::string proxy,
                                          std::string endpoint) {
  return start_download(object_of(std::move(bucket), std::move(object_name),
                                  std::move(access_key_id), std::move(secret_key),
                                  std::move(endpoint)),
                        local_file, proxy, "");
}

std::future<std::string> download_from_s3(std::string url, std::string local_file,
                                          std::string proxy, std::string endpoint) {
  s3url parsed;
  if (!parse_s3url(url, parsed) || parsed.object_name.empty()) {
    return return_future_immediately(MALFORMED_URL);
  }
  return start_download(parsed, local_file, proxy, endpoint);
}

list_objects_response list_objects_impl(s3url url, std::string proxy, std::string endpoint) {
  list_objects_response response;
  std::vector<CvObject> entries;
  response.error = error_text_of([&] {
    auto connection = make_connection(url, proxy, endpoint);
    // A client failure ends the attempt with no entries, and its text becomes the response's
    // error.
    connection->listAllObjects(url.bucket.c_str(), url.object_name.c_str(), "/", entries, 1000);
  });
  if (!response.error.empty()) return response;
  // Entries carry the caller's credentials and the endpoint the name holds,
  // whatever endpoint served the listing.
  s3url entry_url = url;
  for (const CvObject& entry : entries) {
    entry_url.object_name = entry.key;
    // Directory keys lose one trailing "/" so they match the canonical names that is_directory
    // compares. Each object pushes to all four vectors at once, which keeps them parallel by
    // index.
    if (entry.isDir) {
      if (!entry_url.object_name.empty() && entry_url.object_name.back() == '/') {
        entry_url.object_name.pop_back();
      }
      response.directories.push_back(string_from_s3url(entry_url));
    } else {
      response.objects.push_back(string_from_s3url(entry_url));
      response.objects_last_modified.push_back(entry.lastModified);
      response.objects_size.push_back(entry.size);
      response.objects_etag.push_back(entry.etag);
    }
  }
  return response;
}

list_objects_response list_objects(std::string url, std::string proxy) {
  s3url parsed;
  if (!parse_s3url(url, parsed)) return malformed_listing();
  return with_regional_retry(
      [&](const std::string& endpoint) { return list_objects_impl(parsed, proxy, endpoint); });
}

std::pair<bool, bool> is_directory(std::string url, std::string proxy) {
  s3url parsed;
  if (!parse_s3url(url, parsed)) return {false, false};
  // Entries come back in canonical form, so the name is compared in it too:
  // "bkt/dir/" and "bkt//dir" find "bkt/dir".
  std::string canonical = string_from_s3url(parsed);
  // The listing uses the name itself as prefix, so neighbours such as "bkt/dir2" or "bkt/dir.csv"
  // can appear too; only exact matches count below.
  list_objects_response response = list_objects(canonical, proxy);
  if (!response.error.empty()) return {false, false};
  // A bucket-only name counts as a directory once its listing succeeds, whether it is empty or
  // not.
  if (parsed.object_name.empty()) return {true, true};
  // Directories are checked first: when a key "dir" and keys under "dir/" both exist, the name is
  // reported as a directory.
  for (const std::string& dir : response.directories) {
    if (dir == canonical) return {true, true};
  }
  for (const std::string& object : response.objects) {
    if (object == canonical) return {true, false};
  }
  return {false, false};
}

list_objects_response list_directory(std::string url, std::string proxy) {
  s3url parsed;
  if (!parse_s3url(url, parsed)) return malformed_listing();
  std::string canonical = string_from_s3url(parsed);
  // is_directory runs its own retried listing, so a directory costs two listings here.
  std::pair<bool, bool> found = is_directory(canonical, proxy);
  // A missing name gives an empty response with empty error text.
  if (!found.first) return list_objects_response();
  if (!found.second) {
    // A plain object lists as itself alone, with no LastModified, size or ETag.
    list_objects_response response;
    response.objects.push_back(canonical);
    return response;
  }
  // The trailing "/" lists the directory's children rather than the directory entry itself; a
  // bucket root needs none.
  if (!parsed.object_name.empty()) parsed.object_name += "/";
  return with_regional_retry(
      [&](const std::string& endpoint) { return list_objects_impl(parsed, proxy, endpoint); });
}

std::string delete_object_impl(s3url url, std::string proxy, std::string endpoint) {
  return error_text_of([&] {
    auto connection = make_connection(url, proxy, endpoint);
    // A bucket-only name reaches del with an empty key.
    connection->del(url.bucket.c_str(), url.object_name.c_str());
  });
}

// Each attempt builds its own connection, so a regional retry repeats the whole deletion against
// the next endpoint.
std::string delete_prefix_impl(s3url url, std::string proxy, std::string endpoint) {
  // A directory's own keys only: deleting "dir" leaves "dir2/..." and "dir.csv".
  std::string prefix = url.object_name.empty() ? std::string() : url.object_name + "/";
  return error_text_of([&] {
    auto connection = make_connection(url, proxy, endpoint);
    connection->delAll(url.bucket.c_str(), prefix.c_str(), 1000);
  });
}

// A name that fails to parse is refused before any request is made; all others go through the same
// regional retry as listings.
std::string delete_object(std::string url, std::string proxy) {
  s3url parsed;
  if (!parse_s3url(url, parsed)) return MALFORMED_URL;
  return with_regional_retry(
      [&](const std::string& endpoint) { return delete_object_impl(parsed, proxy, endpoint); });
}

std::string delete_prefix(std::string url, std::string proxy) {
  s3url parsed;
  if (!parse_s3url(url, parsed)) return MALFORMED_URL;
  return with_regional_retry(
      [&](const std::string& endpoint) { return delete_prefix_impl(parsed, proxy, endpoint); });
}

}  // namespace cloudvat
