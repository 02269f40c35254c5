#include <fileio/listing_error.hpp>

#include <boost/algorithm/string/replace.hpp>

#include <cloudvat/s3_api.hpp>
#include <cloudvat/s3_names.hpp>
#include <fileio/location.hpp>
#include <fileio/remote_storage.hpp>

namespace orvane {
namespace fileio {

namespace {

// Credentials never reach a message, whatever the store quoted back.
void remove_credentials(std::string& text, const cloudvat::s3url& name) {
  for (const std::string* secret : {&name.secret_key, &name.access_key_id}) {
    if (!secret->empty()) boost::algorithm::replace_all(text, *secret, "***");
  }
}

}  // namespace

std::string listing_error(const std::string& path) {
  // Only a name the parse takes for an object-store name, exactly as
  // written, is listed; a name that does not parse opens as nothing.
  const storage_kind kind = parse_location(path).kind;
  if (kind == storage_kind::unparsed) return "Malformed URL";
  if (kind != storage_kind::s3) return std::string();
  std::string error = remote_storage().list_objects(path, "").error;
  cloudvat::s3url parsed;
  if (!error.empty() && cloudvat::parse_s3url(path, parsed)) remove_credentials(error, parsed);
  return error;
}

}  // namespace fileio
}  // namespace orvane
