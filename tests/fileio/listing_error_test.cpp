#include <gtest/gtest.h>

#include <string>

#include <fileio/listing_error.hpp>

#include "cloudvat/test_certs.hpp"

namespace {

// Only a name that parses as an object-store name, exactly as written, is
// listed; the store here is a closed loopback port, so a listing fails.
TEST(ListingError, OnlyObjectStoreNamesAsWrittenAreListed) {
  orv_test::scoped_env closed("CLOUDVAT_S3_HOST", "127.0.0.1:1");
  using orvane::fileio::listing_error;
  const std::string refused = listing_error("s3://AKID:SECRET:bucket/t");
  EXPECT_NE(refused, "");
  EXPECT_NE(refused, "Malformed URL");
  // White space before the scheme, or anything else before a scheme mark,
  // leaves a name that does not parse.
  for (const std::string name : {" s3://AKID:SECRET:bucket/t", "\ts3://AKID:SECRET:bucket/t",
                                 "./s3://AKID:SECRET:bucket/t"}) {
    EXPECT_EQ(listing_error(name), "Malformed URL") << name;
  }
  for (const std::string name : {"http://AKID:SECRET@127.0.0.1:1/t"}) {
    EXPECT_EQ(listing_error(name), "") << name;
  }
}

}  // namespace
