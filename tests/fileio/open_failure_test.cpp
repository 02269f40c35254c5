// The reason that "Cannot open <name>: <reason>" carries is the one the
// failing storage gave; the text of any other error, which may quote the raw
// name with its credentials, is never taken apart for one.

#include <gtest/gtest.h>

#include <exception>
#include <stdexcept>
#include <string>

#include <fileio/general_fstream.hpp>
#include <fileio/open_failure.hpp>
#include <fileio/sanitize_url.hpp>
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

// A name refused as malformed that may be meant as a local path whose first
// part holds ':' says how such a path is written; a name of a URL's form
// does not, and the hint never shows what the name's shown form hides.
TEST(MalformedNameReason, SaysHowALocalPathWithAColonIsWritten) {
  using orvane::fileio::malformed_name_reason;
  const std::string rule =
      "Malformed URL (a local path whose first part holds ':' is written with \"./\" before it";
  struct name_case {
    std::string name;
    bool url_form;  // as the parse finds it: the prefix is followed by "//"
    std::string reason;
  };
  for (const name_case& c : {
           name_case{"run:2024/table", false, rule + ": ./run:2024/table)"},
           name_case{"a:b", false, rule + ": ./a:b)"},
           name_case{"C:table", false, rule + ": ./C:table)"},
           name_case{"C:table/dir_archive.ini", false, rule + ": ./C:table/dir_archive.ini)"},
           name_case{"s3://bad", true, "Malformed URL"},
           name_case{"s3://KEY:SEC/RET/t", true, "Malformed URL"},
       }) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(malformed_name_reason(c.name, orvane::sanitize_url(c.name), c.url_form), c.reason);
  }
  // Shown with a part hidden: the hint gives the rule, not the name.
  const std::string hidden =
      malformed_name_reason("run:KEY:SECRET@host/t", "run:***@host/t", false);
  EXPECT_EQ(hidden, rule + ", as ./run:2024/table)");
  EXPECT_EQ(hidden.find("SECRET"), std::string::npos);
}

// Opened as a stream, a name refused as malformed carries the hint exactly
// where the parse finds a word and ':' with no '/' after it.
TEST(MalformedNameReason, AnOpenedStreamCarriesTheHintOnlyForAColonFirstPart) {
  const std::string rule =
      "Malformed URL (a local path whose first part holds ':' is written with \"./\" before it";
  auto open_error = [](const std::string& name) -> std::string {
    try {
      orvane::general_ifstream in(name);
    } catch (const std::exception& e) {
      return e.what();
    }
    return "(opened)";
  };
  for (const std::string name : {"run:2024/table", "a:b", "C:table"}) {
    SCOPED_TRACE(name);
    EXPECT_EQ(open_error(name), "Cannot open " + name + ": " + rule + ": ./" + name + ")");
  }
  // A scheme this system reads, slipped: no local path.
  for (const std::string name : {"s3://bad", "https:/host/t", "http:///u:p@h/t",
                                 "s3:KEY:SECRET:bucket/t", "s3:://KEY:SECRET:bucket/t",
                                 "s3:\t//KEY:SECRET:bucket/t", "S3A:KEY:SECRET:bucket/t",
                                 "hdfs:nn/t", "file:x", "cache:x", "https:h:1"}) {
    SCOPED_TRACE(name);
    const std::string error = open_error(name);
    EXPECT_EQ(error.substr(error.size() - std::string(": Malformed URL").size()),
              ": Malformed URL");
    EXPECT_EQ(error.find("./"), std::string::npos);
  }
}

}  // namespace
