#include <fileio/storage.hpp>

#include <fileio/open_failure.hpp>
#include <fileio/sanitize_url.hpp>

namespace orvane {
namespace fileio {

namespace {

// A name behind a scheme-like prefix that does not parse: nothing is looked
// for or changed, and opening it is refused, so that a mistyped remote name
// never becomes a local file or a request.
class unparsed_names : public unchangeable_storage {
 public:
  file_status status(const location&) const override { return file_status::MISSING; }
  opened_file open(const location& loc, std::ios_base::openmode,
                   const std::string&) const override {
    const std::string shown = sanitize_url(loc.name);
    const std::string reason = malformed_name_reason(loc.name, shown, !loc.colon_first_part);
    THROW_LOGGED_OPEN_FAILURE("Cannot open " + shown + ": " + reason, reason);
  }
};

}  // namespace

const storage& unparsed_storage() {
  static const unparsed_names instance;
  return instance;
}

const storage& storage_for(const location& loc) {
  switch (loc.kind) {
    case storage_kind::local:
      return local_storage();
    case storage_kind::cache:
      return cache_storage();
    case storage_kind::s3:
      return s3_storage();
    case storage_kind::hdfs:
      return hdfs_storage();
    case storage_kind::web:
      return web_storage();
    case storage_kind::unparsed:
      break;
  }
  return unparsed_storage();
}

}  // namespace fileio
}  // namespace orvane
