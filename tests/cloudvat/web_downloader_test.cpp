// The web downloader and the download cache's web route against a real HTTP
// server on loopback.

#include <gtest/gtest.h>

#include <curl/curl.h>

#include <cctype>
#include <chrono>
#include <cerrno>
#include <fstream>
#include <set>
#include <string>
#include <thread>

#include <boost/filesystem.hpp>

#include <cloudvat/file_download_cache.hpp>
#include <cloudvat/web_downloader.hpp>
#include <fileio/general_fstream.hpp>
#include <fileio/sanitize_url.hpp>
#include <fileio/temp_files.hpp>
#include <util/cancel.hpp>

#include "cloudvat/cache_failure.hpp"
#include "cloudvat/local_server.hpp"
#include "cloudvat/test_certs.hpp"
#include "fileio/fileio_test_util.hpp"

namespace {

namespace fs = boost::filesystem;
using orv_test::local_server;
using orvane_test::read_file;
using orvane_test::scratch_dir;
using orvane_test::write_file;

const std::string servers_dir = std::string(ORV_SOURCE_DIR) + "/tests/cloudvat/servers";

// The files of this process's temporary directory.
std::set<std::string> temp_files_now() {
  std::string probe = orvane::get_temp_name();
  orvane::delete_temp_file(probe);
  std::set<std::string> names;
  for (fs::directory_iterator it(fs::path(probe).parent_path()), end; it != end; ++it) {
    names.insert(it->path().string());
  }
  return names;
}

std::set<std::string> with_extension(const std::set<std::string>& names) {
  std::set<std::string> out;
  for (auto& n : names) {
    if (fs::path(n).filename().string().find('.') != std::string::npos) out.insert(n);
  }
  return out;
}

class WebDownloader : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    root = new scratch_dir();
    write_file(*root / "data.csv", "a,b\n1,2\n");
    write_file(*root / "file", "no extension\n");
    write_file(*root / "table.tar.gz", "not really gzip");
    write_file(*root / "once.csv", "a,b\n1,2\n");
    write_file(*root / "plain.csv", "a,b\n1,2\n");
    write_file(*root / "downgrade.csv", "a,b\n1,2\n");
    server = new local_server({ORV_PYTHON3_EXE, servers_dir + "/web_server.py", "--root", root->path()});
  }
  static void TearDownTestSuite() {
    delete server;
    delete root;
  }
  static std::string url(const std::string& path) {
    return "http://127.0.0.1:" + std::to_string(server->port()) + path;
  }
  static int request_count(const std::string& path) {
    auto result = orvane::download_url(url("/__count__" + path));
    return std::stoi(read_file(std::get<2>(result)));
  }
  static scratch_dir* root;
  static local_server* server;
};
scratch_dir* WebDownloader::root = nullptr;
local_server* WebDownloader::server = nullptr;

TEST_F(WebDownloader, LocalNamesComeBackInPlace) {
  scratch_dir dir;
  write_file(dir / "x.csv", "1\n");
  struct {
    std::string name, path;
  } cases[] = {{"data.csv", "data.csv"},
               {dir / "x.csv", dir / "x.csv"},
               {"file://" + (dir / "x.csv"), dir / "x.csv"},
               {"file://" + dir.path(), dir.path()}};
  for (auto& c : cases) {
    auto result = orvane::download_url(c.name);
    EXPECT_EQ(result, std::make_tuple(0, false, c.path)) << c.name;
  }
}

TEST_F(WebDownloader, MissingFileNameIsFetchedAndFails) {
  scratch_dir dir;
  auto before = temp_files_now();
  auto result = orvane::download_url("file://" + (dir / "missing"));
  EXPECT_EQ(result, std::make_tuple(int(CURLE_FILE_COULDNT_READ_FILE), false, std::string()));
  EXPECT_EQ(temp_files_now(), before);
}

TEST_F(WebDownloader, CopiesKeepTheExtensionOfTheLastPathSegment) {
  struct {
    std::string path, extension, content;
  } cases[] = {{"/data.csv", ".csv", "a,b\n1,2\n"},
               {"/file", "", "no extension\n"},
               {"/table.tar.gz", ".gz", "not really gzip"},
               {"/data.csv?version=1.5&next=/x.y", ".csv", "a,b\n1,2\n"},
               {"/redirect/data.csv", ".csv", "a,b\n1,2\n"}};
  for (auto& c : cases) {
    auto result = orvane::download_url(url(c.path));
    ASSERT_EQ(std::get<0>(result), 0) << c.path;
    EXPECT_TRUE(std::get<1>(result));
    const std::string& local = std::get<2>(result);
    std::string name = fs::path(local).filename().string();
    size_t digits_end = name.find_first_not_of("0123456789");
    EXPECT_EQ(digits_end == std::string::npos ? "" : name.substr(digits_end), c.extension) << local;
    EXPECT_EQ(read_file(local), c.content) << c.path;
    EXPECT_EQ(orvane_test::mode_of(local), 0600);
    orvane::delete_temp_file(local);
  }
}

TEST_F(WebDownloader, FailuresReportTheirStatusAndLeaveNoCopy) {
  orvane::WEB_DOWNLOAD_STALL_SECONDS = 1;
  struct {
    std::string url;
    int status;
  } cases[] = {{url("/missing.csv"), CURLE_HTTP_RETURNED_ERROR},
               {url("/redirect/missing.csv"), CURLE_HTTP_RETURNED_ERROR},
               // A transfer that stops delivering ends instead of hanging.
               {url("/stall/0.csv"), CURLE_OPERATION_TIMEDOUT},
               // Only the protocols of read-only inputs are accepted.
               {"dict://127.0.0.1:" + std::to_string(server->port()) + "/x.csv",
                CURLE_UNSUPPORTED_PROTOCOL},
               {"gopher://127.0.0.1:1/x.csv", CURLE_UNSUPPORTED_PROTOCOL}};
  for (auto& c : cases) {
    auto before = with_extension(temp_files_now());
    auto result = orvane::download_url(c.url);
    EXPECT_EQ(result, std::make_tuple(c.status, false, std::string())) << c.url;
    EXPECT_EQ(with_extension(temp_files_now()), before) << c.url;
  }
  orvane::WEB_DOWNLOAD_STALL_SECONDS = 60;
}

// Sets the process-wide cancellation request for the life of the object.
struct cancel_request {
  cancel_request() { quillnet::get_srv_running_command() = ~uint64_t(0); }
  ~cancel_request() { quillnet::get_srv_running_command() = 0; }
};

TEST_F(WebDownloader, CancelledOrUnwritableDownloadsFail) {
  {
    cancel_request cancel;
    auto before = with_extension(temp_files_now());
    EXPECT_EQ(orvane::download_url(url("/data.csv")),
              std::make_tuple(int(CURLE_WRITE_ERROR), false, std::string()));
    EXPECT_EQ(with_extension(temp_files_now()), before);
  }
  // Bytes that never reach the disk fail the download even when every
  // write into the stdio buffer succeeded.
  EXPECT_EQ(orvane::download_url(url("/data.csv"), "/dev/full"), int(CURLE_WRITE_ERROR));
  EXPECT_EQ(orvane::download_url(url("/data.csv"), "/nonexistent-dir/x.csv"), ENOENT);
}

// A cancellation ends a download whose server has stopped sending, long
// before the stall rule would.
TEST_F(WebDownloader, CancellationEndsAStalledDownload) {
  auto before = with_extension(temp_files_now());
  std::thread canceller([] {
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    quillnet::get_srv_running_command() = ~uint64_t(0);
  });
  auto start = std::chrono::steady_clock::now();
  auto result = orvane::download_url(url("/stall/10.csv"));
  double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  canceller.join();
  quillnet::get_srv_running_command() = 0;
  EXPECT_EQ(result, std::make_tuple(int(CURLE_WRITE_ERROR), false, std::string()));
  EXPECT_LT(seconds, 30);  // the stall rule waits 60 s
  EXPECT_EQ(with_extension(temp_files_now()), before);
}

TEST_F(WebDownloader, CacheDownloadsAWebNameOnce) {
  auto& cache = orvane::file_download_cache::get_instance();
  std::string name = url("/once.csv?cache=1");
  std::string first = cache.get_file(name);
  std::string second = cache.get_file(name);
  EXPECT_EQ(first, second);
  EXPECT_EQ(read_file(first), "a,b\n1,2\n");
  EXPECT_EQ(request_count("/once.csv"), 1);
  cache.release_cache(name);
  EXPECT_FALSE(orvane_test::exists(first));
}

TEST_F(WebDownloader, CacheFailureNamesTheUrlWithoutUserInformation) {
  std::string message;
  try {
    orvane::file_download_cache::get_instance().get_file(
        "http://user:pa55@127.0.0.1:" + std::to_string(server->port()) + "/nothing.csv?Signature=s1gnatur3");
  } catch (std::ios_base::failure& e) {
    message = e.what();
  }
  EXPECT_EQ(message.rfind("Fail to download from http://127.0.0.1:", 0), 0u) << message;
  EXPECT_EQ(message.find("pa55"), std::string::npos) << message;
  EXPECT_EQ(message.find("s1gnatur3"), std::string::npos) << message;
  // The reply's status, not libcurl's general text for error replies.
  EXPECT_NE(message.find(". HTTP 404"), std::string::npos) << message;
  EXPECT_EQ(message.find(orvane::get_curl_error_string(CURLE_HTTP_RETURNED_ERROR)), std::string::npos)
      << message;
}

TEST_F(WebDownloader, RedirectionsEndAfterTwenty) {
  std::string reason;
  auto result = orvane::download_url(url("/loop/0.csv"), &reason);
  EXPECT_EQ(std::get<0>(result), int(CURLE_TOO_MANY_REDIRECTS));
  EXPECT_NE(reason.find("20"), std::string::npos) << reason;
  EXPECT_EQ(request_count("/loop"), 21);
}


TEST_F(WebDownloader, GeneralStreamReadsAWebName) {
  orvane::general_ifstream in(url("/redirect/file"));
  std::string line;
  std::getline(in, line);
  EXPECT_EQ(line, "no extension");
}

std::string percent_encoded(const std::string& text) {
  static const char* hex = "0123456789ABCDEF";
  std::string out;
  for (unsigned char c : text) {
    if (std::isalnum(c)) {
      out += static_cast<char>(c);
    } else {
      ((out += '%') += hex[c >> 4]) += hex[c & 15];
    }
  }
  return out;
}

TEST_F(WebDownloader, HttpsIsVerifiedAgainstTheConfiguredCaFile) {
  orv_test::test_certs certs;
  local_server https({ORV_PYTHON3_EXE, servers_dir + "/web_server.py", "--root", root->path(), "--cert",
                     certs.cert(), "--key", certs.key()});
  std::string name = "https://127.0.0.1:" + std::to_string(https.port()) + "/data.csv";
  {
    orv_test::scoped_env unset("CLOUDVAT_CA_FILE", "");
    EXPECT_EQ(orvane::download_url(name),
              std::make_tuple(int(CURLE_PEER_FAILED_VERIFICATION), false, std::string()));
  }
  {
    // libcurl's detail of the failed check, not its general text.
    orv_test::scoped_env unset("CLOUDVAT_CA_FILE", "");
    std::string message = orv_test::cache_failure(name);
    EXPECT_NE(message.find("certificate"), std::string::npos) << message;
    EXPECT_EQ(message.find(orvane::get_curl_error_string(CURLE_PEER_FAILED_VERIFICATION)),
              std::string::npos)
        << message;
  }
  for (const std::string& bad : {std::string("/nonexistent/ca.pem"), root->path() + "/file"}) {
    orv_test::scoped_env unusable("CLOUDVAT_CA_FILE", bad);
    std::string message = orv_test::cache_failure(name + "?ca=" + std::to_string(bad.size()));
    EXPECT_NE(message.find("CA file '" + bad + "' (CLOUDVAT_CA_FILE)"), std::string::npos) << message;
  }
  orv_test::scoped_env trust("CLOUDVAT_CA_FILE", certs.ca_file());
  auto result = orvane::download_url(name);
  ASSERT_EQ(std::get<0>(result), 0);
  EXPECT_EQ(read_file(std::get<2>(result)), "a,b\n1,2\n");
  orvane::delete_temp_file(std::get<2>(result));

  // From "https" a redirection never leads to "http"; between plain
  // transfers it is followed.
  std::string plain = url("/plain.csv");
  std::string reason;
  auto refused = orvane::download_url(
      "https://127.0.0.1:" + std::to_string(https.port()) + "/to/" + percent_encoded(plain), &reason);
  EXPECT_EQ(std::get<0>(refused), int(CURLE_UNSUPPORTED_PROTOCOL));
  EXPECT_NE(reason.find("redirection to " + plain + " was refused"), std::string::npos) << reason;
  EXPECT_EQ(request_count("/plain.csv"), 0);
  auto followed = orvane::download_url(url("/to/" + percent_encoded(plain)));
  EXPECT_EQ(std::get<0>(followed), 0);
  EXPECT_EQ(request_count("/plain.csv"), 1);
  orvane::delete_temp_file(std::get<2>(followed));
}

// Whether a transfer is encrypted is read from the parse, in any letter case
// of the scheme, as the transfer library reads it.
TEST_F(WebDownloader, AnEncryptedTransferInAnyLetterCaseIsNeverLetDownToPlain) {
  orv_test::test_certs certs;
  local_server https({ORV_PYTHON3_EXE, servers_dir + "/web_server.py", "--root", root->path(), "--cert",
                     certs.cert(), "--key", certs.key()});
  orv_test::scoped_env trust("CLOUDVAT_CA_FILE", certs.ca_file());
  // The plain server listens on a port of its own.
  const std::string plain = url("/downgrade.csv");
  for (const std::string scheme : {"HTTPS", "Https", "hTTPs"}) {
    const std::string name = scheme + "://127.0.0.1:" + std::to_string(https.port()) + "/to/" +
                             percent_encoded(plain);
    std::string reason;
    auto refused = orvane::download_url(name, &reason);
    EXPECT_EQ(std::get<0>(refused), int(CURLE_UNSUPPORTED_PROTOCOL)) << name;
    EXPECT_NE(reason.find("redirection to " + plain + " was refused"), std::string::npos) << reason;
  }
  EXPECT_EQ(request_count("/downgrade.csv"), 0);
}

// Every byte as a percent escape: a text the server decodes that appears in
// no request URL.
std::string every_byte_encoded(const std::string& text) {
  static const char* hex = "0123456789ABCDEF";
  std::string out;
  for (unsigned char c : text) ((out += '%') += hex[c >> 4]) += hex[c & 15];
  return out;
}

// No failure reason quotes a name as the transfer library or a server spells
// it: a refused redirection shows its target only as a web name's shown form.
TEST_F(WebDownloader, RefusalsQuoteNoNameAsTheLibraryOrAServerSpellsIt) {
  for (const std::string target :
       {"CACHE://USERMARK:SECRETMARK@x/t", "cache://USERMARK:SECRETMARK@x/t",
        "File://USERMARK:SECRETMARK@localhost/t", "dict://USERMARK:SECRETMARK@127.0.0.1:1/t"}) {
    const std::string name = url("/to/" + every_byte_encoded(target));
    std::string reason;
    auto refused = orvane::download_url(name, &reason);
    EXPECT_NE(std::get<0>(refused), 0) << target;
    EXPECT_NE(reason.find("a redirection to "), std::string::npos) << reason;
    EXPECT_EQ(reason.find("SECRETMARK"), std::string::npos) << reason;
    EXPECT_EQ(reason.find("USERMARK"), std::string::npos) << reason;
    EXPECT_EQ(orv_test::cache_failure(name),
              "Fail to download from " + orvane::sanitize_url(name) + ". " + reason);
  }
  // Whatever a name's kind, the refusal of the name itself quotes none of it.
  for (const std::string name :
       {"CACHE://USERMARK:SECRETMARK@127.0.0.1:1/t", "cache://USERMARK:SECRETMARK@x/t",
        "Cache://USERMARK:SECRETMARK@x/t", "S3://USERMARK:SECRETMARK:bucket/t",
        "hdfs://USERMARK:SECRETMARK@127.0.0.1:1/t", "htps:/USERMARK:SECRETMARK@x/t"}) {
    std::string reason;
    auto refused = orvane::download_url(name, &reason);
    EXPECT_EQ(refused, std::make_tuple(int(CURLE_UNSUPPORTED_PROTOCOL), false, std::string()))
        << name;
    EXPECT_EQ(reason.find("SECRETMARK"), std::string::npos) << reason;
    EXPECT_EQ(reason.find("USERMARK"), std::string::npos) << reason;
  }
  // Names that are no web names never reach the transfer library.
  for (const std::string name :
       {"cache://USERMARK:SECRETMARK@x/t", "hdfs://USERMARK:SECRETMARK@127.0.0.1:1/t",
        "htps:/USERMARK:SECRETMARK@x/t", "s3:/USERMARK:SECRETMARK@x/t"}) {
    std::string reason;
    orvane::download_url(name, &reason);
    EXPECT_TRUE(reason == "Not a web name" || reason == "Malformed URL") << name << ": " << reason;
  }
}

struct extension_case {
  const char* url;
  const char* extension;
};

std::ostream& operator<<(std::ostream& out, const extension_case& c) { return out << c.url; }

class UrlExtension : public ::testing::TestWithParam<extension_case> {};

TEST_P(UrlExtension, Table) {
  EXPECT_EQ(orvane::get_url_extension(GetParam().url), GetParam().extension);
}

INSTANTIATE_TEST_SUITE_P(
    Names, UrlExtension,
    ::testing::Values(extension_case{"https://host.com/file", ""},
                      extension_case{"https://host.com", ""},
                      extension_case{"https://host.com/", ""},
                      extension_case{"https://host.com/dir.d/file", ""},
                      extension_case{"https://host.com/a/data.csv", ".csv"},
                      extension_case{"https://host.com/a/data.csv.gz", ".gz"},
                      extension_case{"https://host.com/data.csv?x=1.2/y.z#frag.q", ".csv"},
                      extension_case{"https://host.com/data.csv#part.2", ".csv"},
                      // Letters and digits only, at most 8 of them.
                      extension_case{"https://host.com/x.with-dash_1", ""},
                      extension_case{"https://host.com/x.0123456789abcdef", ""},
                      extension_case{"https://host.com/x.012345678", ""},
                      extension_case{"https://host.com/x.parquet", ".parquet"},
                      extension_case{"https://host.com/x.Csv2", ".Csv2"},
                      extension_case{"https://host.com/x.c%2Fsv", ""},
                      extension_case{"https://host.com/x.c$v", ""},
                      extension_case{"ftp://host/pub/a.txt", ".txt"},
                      extension_case{"file:///tmp/missing.csv", ".csv"},
                      // Only the path of a name that parses: a password that
                      // holds '/' and '.' gives nothing.
                      extension_case{"http://user:ab/c.SECRET?q@127.0.0.1:1/t", ""},
                      extension_case{"http://user:p.w@host/t", ""},
                      extension_case{"http://user:p.w@host/t.csv", ".csv"}));

}  // namespace
