#include <gtest/gtest.h>

#include <string>

#include <fileio/listing_error.hpp>

#include "cloudvat/test_certs.hpp"

namespace {

// Only a name that parses as an object-store name, exactly as written, is
// listed; the store here is a closed loopback port, so a listing fails.
TEST(ListingError, OnlyObjectStoreNamesAsWrittenAreListed) {
  orv_test::scoped_env closed("CLOUDVAT_S3_HOST", "127.0.0.1:1");
  EXPECT_NE(orvane::fileio::listing_error("s3://AKID:SECRET:bucket/t"), "");
  for (const std::string name : {" s3://AKID:SECRET:bucket/t", "\ts3://AKID:SECRET:bucket/t",
                                 "http://AKID:SECRET@127.0.0.1:1/t", "./s3://AKID:SECRET:bucket/t"}) {
    EXPECT_EQ(orvane::fileio::listing_error(name), "") << name;
  }
}

}  // namespace
