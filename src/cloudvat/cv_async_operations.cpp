// The asynchronous object requests of a connection: pend a PUT, GET or
// DELETE on a loop of an AsyncMan, then complete or cancel it, and wait for
// any of several connections.

#include <cloudvat/cv_connection.hpp>

#include <cloudvat/async_curl.hpp>
#include <cloudvat/async_loop.hpp>
#include <cloudvat/cv_requests.hpp>

namespace cloudvat {

namespace {

// Sizes the stack arrays of events and indexes in waitAny.
const size_t MAX_WAIT_ANY = 64;

// The loader lives in a base constructed before the request that points at it.
struct PendingGetBody {
  CvGetResponseBufferLoader loader;
};

class PendingGet : private PendingGetBody, public CvGetRequest {
 public:
  PendingGet(const char* key, void* buffer, uint64_t capacity)
      : PendingGetBody{CvGetResponseBufferLoader(buffer, capacity)}, CvGetRequest(key, &loader) {}
};

// Raising the message as a CvException inside a try lets throwSummary wrap the active exception
// with the operation name, as it does for other failures.
[[noreturn]] void throwCallerError(const char* operation, const char* message) {
  try {
    throw CvException("%s", message);
  } catch (...) {
    throwSummary(operation, nullptr);
  }
}

}  // namespace

// The request is stored before the handle is pended so it exists once a loop runs the transfer. If
// pending throws, the request is dropped and the error rethrown.
void CvConnection::pend(AsyncMan* manager, std::unique_ptr<CvRequest> request) {
  if (!manager) throw CvException("No asynchronous manager was given.");
  pending_ = std::move(request);
  try {
    curl_->pendOp(manager);
  } catch (...) {
    pending_.reset();
    throw;
  }
}

bool CvConnection::pendPut(AsyncMan* manager, const char* bucket, const char* key,
                           const void* data, uint64_t size, bool makePublic, bool useSrvEncrypt) {
  try {
    // Created without data; setUpload attaches the caller's bytes after init has prepared the
    // request.
    std::unique_ptr<CvPutRequest> request(new CvPutRequest(key, nullptr, 0));
    init(*request, bucket, key, nullptr, CV_OCTET_STREAM, CV_NO_CACHE_CONTROL, makePublic,
         useSrvEncrypt);
    request->setUpload(data, size);
    pend(manager, std::move(request));
  } catch (...) {
    // Every failure is rethrown through throwSummary, naming the operation and the key.
    throwSummary("pendPut", key);
  }
  return true;
}

bool CvConnection::pendGet(AsyncMan* manager, const char* bucket, const char* key, void* buffer,
                           uint64_t capacity) {
  try {
    std::unique_ptr<PendingGet> request(new PendingGet(key, buffer, capacity));
    init(*request, bucket, key, nullptr, nullptr, CV_NO_CACHE_CONTROL, false, false);
    pend(manager, std::move(request));
  } catch (...) {
    throwSummary("pendGet", key);
  }
  return true;
}

bool CvConnection::pendDel(AsyncMan* manager, const char* bucket, const char* key) {
  try {
    std::unique_ptr<CvDelRequest> request(new CvDelRequest(key));
    init(*request, bucket, key, nullptr, nullptr, CV_NO_CACHE_CONTROL, false, false);
    pend(manager, std::move(request));
  } catch (...) {
    throwSummary("pendDel", key);
  }
  return true;
}

template <class Pending, class Judge>
void CvConnection::completePending(const char* operation, Judge judge) {
  // The dynamic_cast checks that the pending request is of the kind this completion expects. A
  // mismatch or an empty slot throws before any wait.
  Pending* request = dynamic_cast<Pending*>(pending_.get());
  if (!request)
    throwCallerError(operation, pending_ ? "The pending request is of another kind."
                                         : "No request is pending.");
  // Returns only once the loop has let go of the handle, so the request can be freed safely after
  // this.
  curl_->completeOp();
  // From here the connection no longer counts as pending, even when judging throws.
  std::unique_ptr<CvRequest> owned = std::move(pending_);  // freed in every case
  try {
    // The libcurl result goes to the request, and the judge turns the resulting details into the
    // response or an exception.
    judge(request->complete(static_cast<CURLcode>(curl_->opResult())));
  } catch (...) {
    throwSummary(operation, request->details().name.c_str());
  }
}

void CvConnection::completePut(CvPutResponse* response) {
  completePending<CvPutRequest>("completePut",
                                [response](CvResponseDetails& d) { judgePut(d, response); });
}

void CvConnection::completeGet(CvGetResponse* response) {
  completePending<CvGetRequest>("completeGet",
                                [response](CvResponseDetails& d) { judgeGet(d, response); });
}

void CvConnection::completeDel(CvDelResponse*) {
  completePending<CvDelRequest>("completeDel", [](CvResponseDetails& d) { judgeDel(d); });
}

// False when nothing is pending, even though an idle handle's event is set.
bool CvConnection::isAsyncCompleted() const { return pending_ && curl_->isOpCompleted(); }

void CvConnection::cancelAsync() {
  // The request is moved out first and freed only after cancelOp returns, that is, once the loop
  // has let go of the handle.
  std::unique_ptr<CvRequest> request = std::move(pending_);
  curl_->cancelOp();
}

int CvConnection::waitAny(CvConnection* const* connections, size_t count, size_t startFrom,
                          uint32_t timeoutMs) {
  if (count > MAX_WAIT_ANY) throw CvException("Too many connections passed to waitAny method.");
  internal::EventSync* events[MAX_WAIT_ANY];
  size_t indexOf[MAX_WAIT_ANY];
  size_t waiting = 0;
  for (size_t i = 0; i < count; ++i) {
    // Scanning starts at startFrom and wraps around; for example, count 4 and startFrom 2 visit 2,
    // 3, 0, 1.
    size_t index = (startFrom + i) % count;
    CvConnection* c = connections[index];
    if (!c || !c->isAsyncPending()) continue;
    // A transfer that has already finished is returned at once, without registering any waiter.
    if (c->curl_->isOpCompleted()) return static_cast<int>(index);
    events[waiting] = &c->curl_->completedEvent();
    indexOf[waiting++] = index;
  }
  // With no pending connections, waiting is 0 and the result is -1 at once.
  int found = internal::EventSync::waitAny(events, waiting, timeoutMs);
  // Maps the position in the compacted event array back to the caller's connection index.
  return found < 0 ? -1 : static_cast<int>(indexOf[found]);
}

}  // namespace cloudvat
