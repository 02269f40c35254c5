// Asynchronous requests: pending, completing and cancelling PUT, GET and
// DELETE on background loops, against s3rver over TLS and against a silent
// peer that accepts connections and never answers (a transfer that stays in
// flight for as long as a test needs).

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include <cloudvat/async_curl.hpp>
#include <cloudvat/async_loop.hpp>
#include <cloudvat/cv_connection.hpp>
#include <cloudvat/cv_transfer_limits.hpp>
#include <common/s3_peer.hpp>

namespace {

using cloudvat::AsyncMan;
using cloudvat::CvConnection;
using cloudvat::CvException;

// A loopback listener that never accepts: the kernel completes the TCP
// handshake and takes the request, and no reply ever comes.
class SilentPeer {
 public:
  SilentPeer() {
    fd_ = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof(a);
    if (fd_ < 0 || ::bind(fd_, reinterpret_cast<sockaddr*>(&a), sizeof(a)) != 0 ||
        ::listen(fd_, 256) != 0 ||
        ::getsockname(fd_, reinterpret_cast<sockaddr*>(&a), &length) != 0)
      throw std::runtime_error("silent peer: cannot listen on loopback");
    host_ = "127.0.0.1:" + std::to_string(ntohs(a.sin_port));
  }
  ~SilentPeer() { ::close(fd_); }
  const std::string& host() const { return host_; }
  // A plain-HTTP connection to this peer.
  std::unique_ptr<CvConnection> connect() const {
    cloudvat::CvConfig c;
    c.accKey = "id";
    c.secKey = "secret";
    c.host = host_.c_str();
    c.isHttps = false;
    return std::unique_ptr<CvConnection>(new CvConnection(c));
  }

 private:
  int fd_ = -1;
  std::string host_;
};

// Waits until a request finished, failing after a minute.
void awaitCompleted(const CvConnection& c) {
  for (int i = 0; i < 60000 && !c.isAsyncCompleted(); ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  ASSERT_TRUE(c.isAsyncCompleted());
}

std::string pattern(size_t size, unsigned seed) {
  std::string s(size, '\0');
  for (size_t i = 0; i < size; ++i) s[i] = static_cast<char>((i * 131 + seed) >> 3);
  return s;
}

TEST(AsyncMan, TransfersPerLoopAreClampedToOneToThirtyTwo) {
  struct Case {
    uint32_t requested, allowed;
  } cases[] = {{0, 1}, {1, 1}, {7, 7}, {32, 32}, {33, 32}, {100, 32}};
  for (const Case& c : cases) {
    AsyncMan manager(c.requested);
    EXPECT_EQ(manager.maxConnections(), c.allowed) << c.requested;
    EXPECT_EQ(manager.loopCount(), 1u);
  }
}

TEST(AsyncWaitAny, MoreThanSixtyFourConnectionsAreRefused) {
  std::vector<CvConnection*> none(65, nullptr);
  try {
    CvConnection::waitAny(none.data(), 65, 0, 0);
    FAIL() << "no exception";
  } catch (const CvException& e) {
    EXPECT_STREQ(e.what(), "Too many connections passed to waitAny method.");
  }
  EXPECT_EQ(CvConnection::waitAny(none.data(), 64, 0, 0), -1);
}

class AsyncSilent : public ::testing::Test {
 protected:
  SilentPeer silent;
};

TEST_F(AsyncSilent, CallerErrorsThrowAndLeaveThePendingRequestAlone) {
  AsyncMan manager(4);
  auto c = silent.connect();
  char buffer[16];
  EXPECT_THROW(c->completeGet(), CvException);  // nothing pending
  ASSERT_TRUE(c->pendGet(&manager, "b", "k", buffer, sizeof(buffer)));
  EXPECT_TRUE(c->isAsyncPending());
  EXPECT_FALSE(c->isAsyncCompleted());
  try {
    c->pendDel(&manager, "b", "k2");
    FAIL() << "no exception";
  } catch (const CvException& e) {
    EXPECT_STREQ(e.what(),
                 "The 'pendDel' operation for 'k2' failed. An asynchronous request is pending "
                 "on this connection.");
  }
  EXPECT_THROW(c->del("b", "k"), CvException);  // the handle belongs to the loop
  EXPECT_THROW(c->completePut(), CvException);  // another kind is pending
  EXPECT_TRUE(c->isAsyncPending());
  EXPECT_THROW(c->pendGet(nullptr, "b", "k", buffer, sizeof(buffer)), CvException);
  c->cancelAsync();
  EXPECT_FALSE(c->isAsyncPending());
  c->cancelAsync();  // nothing pending: nothing to do
}

TEST_F(AsyncSilent, CancelInFlightLetsTheHandleGoForTheNextRequest) {
  AsyncMan manager(2);
  auto c = silent.connect();
  std::string body = pattern(1 << 20, 1);
  std::vector<char> buffer(1 << 20);
  // Each round waits until the loop has the transfer, then cancels it; a
  // handle the loop still held could not be pended again.
  for (int round = 0; round < 3; ++round) {
    switch (round) {
      case 0: c->pendGet(&manager, "b", "k", buffer.data(), buffer.size()); break;
      case 1: c->pendPut(&manager, "b", "k", body.data(), body.size()); break;
      case 2: c->pendDel(&manager, "b", "k"); break;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(40));
    EXPECT_FALSE(c->isAsyncCompleted()) << round;
    c->cancelAsync();
    EXPECT_FALSE(c->isAsyncPending());
  }
  EXPECT_EQ(manager.loopCount(), 1u);
}

TEST_F(AsyncSilent, DestroyingAConnectionInFlightCancelsItFirst) {
  AsyncMan manager(8);
  for (int round = 0; round < 4; ++round) {
    // Buffer and connection go together: the loop must not write into the
    // buffer or touch the handle afterwards (AddressSanitizer watches).
    std::unique_ptr<std::vector<char>> buffer(new std::vector<char>(4096));
    auto c = silent.connect();
    c->pendGet(&manager, "b", "k", buffer->data(), buffer->size());
    if (round % 2) std::this_thread::sleep_for(std::chrono::milliseconds(20));
    c.reset();
    buffer.reset();
  }
  EXPECT_EQ(manager.loopCount(), 1u);
}

// A pended transfer holds the placeholder result 43 until it completes; a
// cancelled one keeps it.
TEST_F(AsyncSilent, PendedTransferHoldsThePlaceholderResult) {
  AsyncMan manager(1);
  cloudvat::internal::AsyncCurl transfer;
  const std::string url = "http://" + silent.host() + "/b/k";
  curl_easy_setopt(transfer.handle(), CURLOPT_URL, url.c_str());
  EXPECT_EQ(transfer.opResult(), 0);
  transfer.pendOp(&manager);
  EXPECT_FALSE(transfer.isOpCompleted());
  EXPECT_EQ(transfer.opResult(), 43);
  transfer.cancelOp();
  EXPECT_EQ(transfer.opResult(), 43);
}

TEST_F(AsyncSilent, LimitOneOpensASecondLoopForASecondTransfer) {
  AsyncMan manager(0);
  auto a = silent.connect(), b = silent.connect(), c = silent.connect();
  char buffer[3][16];
  a->pendGet(&manager, "b", "a", buffer[0], 16);
  EXPECT_EQ(manager.loopCount(), 1u);
  b->pendGet(&manager, "b", "b", buffer[1], 16);
  EXPECT_EQ(manager.loopCount(), 2u);
  c->pendGet(&manager, "b", "c", buffer[2], 16);
  EXPECT_EQ(manager.loopCount(), 3u);
  // A freed place is taken before any new loop opens.
  b->cancelAsync();
  b->pendGet(&manager, "b", "b", buffer[1], 16);
  EXPECT_EQ(manager.loopCount(), 3u);
}

TEST_F(AsyncSilent, LoopsFillToTheLimitThenHalfThenTheLeastLoaded) {
  AsyncMan manager(4);
  std::vector<std::unique_ptr<CvConnection>> c;
  char buffer[16];
  auto pend = [&] {
    c.push_back(silent.connect());
    c.back()->pendGet(&manager, "b", "k", buffer, sizeof(buffer));
  };
  for (int i = 0; i < 4; ++i) pend();
  EXPECT_EQ(manager.loopCount(), 1u);  // a single loop is filled to its limit
  pend();
  EXPECT_EQ(manager.loopCount(), 2u);
  for (int i = 0; i < 3; ++i) pend();  // the second fills to half, then to the limit
  EXPECT_EQ(manager.loopCount(), 2u);
  pend();
  EXPECT_EQ(manager.loopCount(), 3u);
}

TEST_F(AsyncSilent, WaitAnyTimesOutWhenNothingFinishes) {
  AsyncMan manager(4);
  auto a = silent.connect(), b = silent.connect();
  char buffer[2][16];
  a->pendGet(&manager, "b", "a", buffer[0], 16);
  b->pendGet(&manager, "b", "b", buffer[1], 16);
  CvConnection* all[] = {a.get(), b.get()};
  EXPECT_EQ(CvConnection::waitAny(all, 2, 0, 0), -1);
  auto start = std::chrono::steady_clock::now();
  EXPECT_EQ(CvConnection::waitAny(all, 2, 1, 60), -1);
  EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(60));
}

// ---- against s3rver ----

class AsyncS3 : public orv_test::s3_peer_test {
 protected:
  void SetUp() override {
    orv_test::s3_peer_test::SetUp();
    if (IsSkipped()) return;
    peer().use_as_default_store();
    caFile = peer().ca_file();
    bucket = "async-" + std::to_string(counter()++);
    connect()->createBucket(bucket.c_str());
  }
  static int& counter() {
    static int n = 0;
    return n;
  }
  // Trusting only the test CA spares every TLS handshake the loading of the
  // system's whole CA bundle, which makes dozens of handshakes at once on one
  // loop thread slow on a busy machine; the limits leave room for that too.
  std::unique_ptr<CvConnection> connect() {
    cloudvat::CvConfig c;
    c.accKey = orv_test::s3_peer::access_key;
    c.secKey = orv_test::s3_peer::secret_key;
    c.sslCertFile = caFile.c_str();
    std::unique_ptr<CvConnection> connection(new CvConnection(c));
    connection->setConnectTimeout(300000);
    connection->setTimeout(300000);
    return connection;
  }
  std::string caFile;
  std::string bucket;
};

TEST_F(AsyncS3, PutGetDeleteRoundTrip) {
  AsyncMan manager(8);
  auto c = connect();
  const char* key = "dir/a b&c.bin";
  std::string body = pattern(3 << 20, 7);

  ASSERT_TRUE(c->pendPut(&manager, bucket.c_str(), key, body.data(), body.size()));
  EXPECT_TRUE(c->isAsyncPending());
  cloudvat::CvPutResponse put;
  c->completePut(&put);
  EXPECT_FALSE(c->isAsyncPending());
  EXPECT_EQ(put.etag.size(), 32u);

  std::string got(body.size() + 10, '\0');
  ASSERT_TRUE(c->pendGet(&manager, bucket.c_str(), key, &got[0], got.size()));
  awaitCompleted(*c);
  cloudvat::CvGetResponse response;
  c->completeGet(&response);
  ASSERT_EQ(response.loadedContentLength, static_cast<int64_t>(body.size()));
  EXPECT_EQ(got.substr(0, body.size()), body);
  EXPECT_EQ(response.etag, put.etag);

  ASSERT_TRUE(c->pendDel(&manager, bucket.c_str(), key));
  c->completeDel();
  // The connection goes on with synchronous requests.
  c->get(bucket.c_str(), key, &got[0], got.size(), &response);
  EXPECT_EQ(response.loadedContentLength, -1);
}

TEST_F(AsyncS3, PendedGetOfAMissingKeyCompletesWithLengthMinusOne) {
  AsyncMan manager(8);
  auto c = connect();
  char buffer[64];
  c->pendGet(&manager, bucket.c_str(), "no/such key", buffer, sizeof(buffer));
  cloudvat::CvGetResponse response;
  response.loadedContentLength = 5;
  EXPECT_NO_THROW(c->completeGet(&response));
  EXPECT_EQ(response.loadedContentLength, -1);
  // Deleting a missing key succeeds as the synchronous delete does.
  c->pendDel(&manager, bucket.c_str(), "no/such key");
  EXPECT_NO_THROW(c->completeDel());
}

TEST_F(AsyncS3, FailuresAreJudgedAtCompletionWithTheSummary) {
  AsyncMan manager(8);
  auto c = connect();
  char buffer[64];
  std::string body = "x";
  struct Case {
    const char* operation;
    std::function<void()> pend, complete;
  } cases[] = {
      {"completeGet", [&] { c->pendGet(&manager, "no-such-bucket", "k", buffer, 64); },
       [&] { c->completeGet(); }},
      {"completePut",
       [&] { c->pendPut(&manager, "no-such-bucket", "k", body.data(), body.size()); },
       [&] { c->completePut(); }},
      {"completeDel", [&] { c->pendDel(&manager, "no-such-bucket", "k"); },
       [&] { c->completeDel(); }},
  };
  for (const Case& t : cases) {
    t.pend();
    try {
      t.complete();
      FAIL() << t.operation << ": no exception";
    } catch (const CvException& e) {
      std::string expected = std::string("The '") + t.operation + "' operation for 'k' failed.";
      EXPECT_EQ(std::string(e.what()).substr(0, expected.size()), expected);
      EXPECT_NE(std::string(e.what()).find("NoSuchBucket"), std::string::npos) << e.what();
    }
    EXPECT_FALSE(c->isAsyncPending()) << t.operation;  // freed in every case
  }
}

TEST_F(AsyncS3, CancelGetPutAndDelete) {
  AsyncMan manager(8);
  auto c = connect();
  std::string body = pattern(8 << 20, 3);
  c->put(bucket.c_str(), "big", body.data(), body.size());
  std::vector<char> buffer(body.size());
  // Cancelled at once, or a little later while the bytes flow: either way the
  // connection is free for the next request afterwards.
  for (int delay : {0, 5}) {
    c->pendGet(&manager, bucket.c_str(), "big", buffer.data(), buffer.size());
    std::this_thread::sleep_for(std::chrono::milliseconds(delay));
    c->cancelAsync();
    EXPECT_FALSE(c->isAsyncPending());
    c->pendPut(&manager, bucket.c_str(), "other", body.data(), body.size());
    std::this_thread::sleep_for(std::chrono::milliseconds(delay));
    c->cancelAsync();
    c->pendDel(&manager, bucket.c_str(), "big");
    c->cancelAsync();
    EXPECT_FALSE(c->isAsyncPending());
  }
  cloudvat::CvGetResponse response;
  c->pendGet(&manager, bucket.c_str(), "big", buffer.data(), buffer.size());
  c->completeGet(&response);
  // The delete may or may not have reached the server before it was cancelled.
  if (response.loadedContentLength >= 0) {
    ASSERT_EQ(response.loadedContentLength, static_cast<int64_t>(body.size()));
    EXPECT_TRUE(std::equal(body.begin(), body.end(), buffer.begin()));
  }
}

TEST_F(AsyncS3, ConnectionGoesRightAfterItsTransferIsSeenFinished) {
  // The loop may still be inside the event's set() when the caller sees the
  // event set: the event must not go before that set() is over.
  AsyncMan manager(8);
  std::string body = "x";
  connect()->put(bucket.c_str(), "k", body.data(), body.size());
  char buffer[16];
  for (int round = 0; round < 100; ++round) {
    auto c = connect();
    buffer[0] = '\0';
    c->pendGet(&manager, bucket.c_str(), "k", buffer, sizeof(buffer));
    // Spins rather than sleeps, so that the connection goes as soon as the
    // loop has set the event; bounded so that a lost transfer fails the test.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::minutes(1);
    while (!c->isAsyncCompleted() && std::chrono::steady_clock::now() < deadline) {
    }
    ASSERT_TRUE(c->isAsyncCompleted()) << "round " << round;
    EXPECT_EQ(buffer[0], 'x') << "round " << round;
    if (round % 2) c->cancelAsync();
  }
}

TEST_F(AsyncS3, WaitAnyTestsFromTheStartIndexInTurn) {
  AsyncMan manager(8);
  SilentPeer silent;
  auto done0 = connect(), stalled = silent.connect(), done2 = connect();
  std::string body = "small";
  done0->put(bucket.c_str(), "k", body.data(), body.size());
  char buffer[3][16];
  done0->pendGet(&manager, bucket.c_str(), "k", buffer[0], 16);
  stalled->pendGet(&manager, bucket.c_str(), "k", buffer[1], 16);
  done2->pendGet(&manager, bucket.c_str(), "k", buffer[2], 16);
  awaitCompleted(*done0);
  awaitCompleted(*done2);
  CvConnection* all[] = {done0.get(), stalled.get(), done2.get()};
  EXPECT_EQ(CvConnection::waitAny(all, 3, 0, 0), 0);
  EXPECT_EQ(CvConnection::waitAny(all, 3, 1, 0), 2);
  EXPECT_EQ(CvConnection::waitAny(all, 3, 2, 0), 2);
  EXPECT_EQ(CvConnection::waitAny(all, 3, 3, 0), 0);  // the start wraps around
  done2->completeGet();
  // Only connection 0 finished: from start 2 it is found without waiting.
  EXPECT_EQ(CvConnection::waitAny(all, 3, 2, 60000), 0);
  done0->completeGet();
  EXPECT_EQ(CvConnection::waitAny(all, 3, 0, 0), -1);

  // A wait ends when a transfer finishes.
  done2->pendGet(&manager, bucket.c_str(), "k", buffer[2], 16);
  EXPECT_EQ(CvConnection::waitAny(all, 3, 0, 60000), 2);
  cloudvat::CvGetResponse response;
  done2->completeGet(&response);
  EXPECT_EQ(std::string(buffer[2], response.loadedContentLength), body);
}

TEST_F(AsyncS3, ManyTransfersOnSeveralLoopsCollectedWithWaitAny) {
  const size_t n = 40, size = 64 << 10;
  // Declared before the connections: a failure that ends the test early
  // cancels the transfers before their buffers go.
  std::vector<std::string> bodies, buffers(n, std::string(size, '\0'));
  for (size_t i = 0; i < n; ++i) bodies.push_back(pattern(size, static_cast<unsigned>(i)));
  AsyncMan manager(32);
  std::vector<std::unique_ptr<CvConnection>> c;
  std::vector<CvConnection*> all;
  for (size_t i = 0; i < n; ++i) {
    c.push_back(connect());
    all.push_back(c.back().get());
    c[i]->pendPut(&manager, bucket.c_str(), ("k" + std::to_string(i)).c_str(), bodies[i].data(),
                  size);
  }
  EXPECT_EQ(manager.loopCount(), 2u);
  // Each finished PUT is completed and followed by its GET, on the same connection.
  std::vector<int> stage(n, 0);
  size_t left = 2 * n, start = 0;
  while (left) {
    int i = CvConnection::waitAny(all.data(), n, start, 60000);
    ASSERT_GE(i, 0);
    start = static_cast<size_t>(i) + 1;
    --left;
    if (stage[i]++ == 0) {
      c[i]->completePut();
      c[i]->pendGet(&manager, bucket.c_str(), ("k" + std::to_string(i)).c_str(), &buffers[i][0],
                    size);
    } else {
      cloudvat::CvGetResponse response;
      c[i]->completeGet(&response);
      ASSERT_EQ(response.loadedContentLength, static_cast<int64_t>(size));
      EXPECT_EQ(buffers[i], bodies[i]) << i;
    }
  }
}

// The process-wide time limits of uploads and downloads are set by one thread
// while transfers on others read them when they start.
TEST_F(AsyncS3, TransferLimitsChangeWhileTransfersReadThem) {
  const int64_t savedUpload = cloudvat::UPLOAD_TIMEOUT, savedDownload = cloudvat::DOWNLOAD_TIMEOUT;
  std::atomic<bool> done{false};
  std::thread setter([&] {
    for (int64_t i = 0; !done; ++i) {
      cloudvat::set_upload_timeout(60 + i % 2);
      cloudvat::set_download_timeout(60 + i % 3);
    }
  });
  const std::string body = pattern(4096, 7);
  std::vector<std::string> failures(4);
  std::vector<std::thread> transfers;
  for (size_t t = 0; t < failures.size(); ++t) {
    transfers.emplace_back([&, t] {
      try {
        for (int round = 0; round < 3; ++round) {
          std::string key = "limits-" + std::to_string(t) + "-" + std::to_string(round);
          auto c = connect();
          cloudvat::limit_upload(*c);
          c->put(bucket.c_str(), key.c_str(), body.data(), body.size());
          cloudvat::limit_download(*c);
          std::string back(body.size(), '\0');
          cloudvat::CvGetResponse got;
          c->get(bucket.c_str(), key.c_str(), &back[0], back.size(), &got);
          if (back != body) failures[t] = key + " came back different";
        }
      } catch (const std::exception& e) {
        failures[t] = e.what();
      }
    });
  }
  for (auto& t : transfers) t.join();
  done = true;
  setter.join();
  cloudvat::set_upload_timeout(savedUpload);
  cloudvat::set_download_timeout(savedDownload);
  for (const std::string& failure : failures) EXPECT_EQ(failure, "");
}

}  // namespace
