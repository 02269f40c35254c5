// Object-store transfer functions without an object-store client: every
// operation reports that the service is not available. The remote-storage
// layer replaces this file with the real client.

#include <cloudvat/s3_api.hpp>

#include <atomic>

namespace cloudvat {

namespace {
// Every transfer, listing and delete reports this text as its error.
const char* const NOT_AVAILABLE = "Object store access is not available in this build";

// set_upload_timeout and set_download_timeout store into these two; being atomic, a store from any
// thread needs no lock.
std::atomic<int64_t> upload_timeout{300};
std::atomic<int64_t> download_timeout{300};

// The promise is fulfilled before its future is returned, so get() on a future from this file
// yields the text at once without blocking.
std::future<std::string> ready(std::string text) {
  std::promise<std::string> promise;
  promise.set_value(std::move(text));
  return promise.get_future();
}
}  // namespace

std::future<std::string> upload_to_s3(std::string, std::string, std::string, std::string) {
  return ready(NOT_AVAILABLE);
}

std::future<std::string> download_from_s3(std::string, std::string, std::string, std::string) {
  return ready(NOT_AVAILABLE);
}

// Only the error field is set; the rest of the response keeps its default-constructed state.
list_objects_response list_objects(std::string, std::string) {
  list_objects_response response;
  response.error = NOT_AVAILABLE;
  return response;
}

std::pair<bool, bool> is_directory(std::string, std::string) { return {false, false}; }

list_objects_response list_directory(std::string url, std::string proxy) {
  return list_objects(url, proxy);
}

std::string delete_object(std::string, std::string) { return NOT_AVAILABLE; }

std::string delete_prefix(std::string, std::string) { return NOT_AVAILABLE; }

void set_upload_timeout(int64_t timeout) { upload_timeout = timeout; }
void set_download_timeout(int64_t timeout) { download_timeout = timeout; }

}  // namespace cloudvat
namespace cloudvat {
// Namespace-scope counterparts of the hidden timeouts above; the setters in this file write only
// the hidden ones.
std::atomic<int64_t> UPLOAD_TIMEOUT{300};
std::atomic<int64_t> DOWNLOAD_TIMEOUT{300};
}
