// The reason that "Cannot open <name>: <reason>" carries is the one the
// failing storage gave; the text of any other error, which may quote the raw
// name with its credentials, is never taken apart for one.

#include <gtest/gtest.h>

#include <exception>
#include <stdexcept>
#include <string>

#include <fileio/open_failure.hpp>
#include <logger/assertions.hpp>

namespace {

using orvane::fileio::open_failure;
using orvane::fileio::open_failure_reason;

template <typename Thrower>
std::string reason_of(Thrower thrower) {
  try {
    thrower();
  } catch (...) {
    return open_failure_reason(std::current_exception());
  }
  return "(nothing thrown)";
}

TEST(OpenFailureReason, OnlyAnOpenFailureGivesOne) {
  EXPECT_EQ(reason_of([] { throw open_failure("Cannot open x for reading: gone", "gone"); }),
            "gone");
  EXPECT_EQ(reason_of([] { throw open_failure("Unable to open hdfs://h/x", ""); }), "");
  EXPECT_EQ(reason_of([] { throw std::invalid_argument("HDFS port is not a number: SECRET:h"); }),
            "");
  EXPECT_EQ(reason_of([] { throw orvane::io_failure("Fail to download from s3://b/x. K:SECRET"); }),
            "");
  EXPECT_EQ(reason_of([] { throw "hdfs://user:SECRET@host/p: refused"; }), "");
  EXPECT_EQ(reason_of([] { throw std::string("https://user:SECRET@host/t: 403"); }), "");
  EXPECT_EQ(reason_of([] { throw 42; }), "");
}

}  // namespace
