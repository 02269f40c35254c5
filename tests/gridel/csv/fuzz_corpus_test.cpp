// The CSV tokenizer fuzz target's checks over its seed corpus and a fixed
// set of mutations of it, so that the ordinary build runs them too.
#include <cstdint>
#include <random>
#include <string>
#include <vector>

#include <boost/filesystem.hpp>
#include <gtest/gtest.h>

#include "csv_tokenizer_fuzz_body.hpp"
#include "flexible_type/parser/parser_test_util.hpp"
#include "gridel/tables/table_test_util.hpp"

namespace {

std::vector<std::string> seed_corpus() {
  std::vector<std::string> seeds;
  const boost::filesystem::path dir =
      boost::filesystem::path(ORV_SOURCE_DIR) / "fuzz" / "corpus" / "csv_tokenizer";
  for (const auto& entry : boost::filesystem::directory_iterator(dir)) {
    seeds.push_back(table_tests::read_file(entry.path().string()));
  }
  return seeds;
}

void run(const std::string& input) {
  orv_fuzz::csv_tokenizer_one_input(reinterpret_cast<const uint8_t*>(input.data()),
                                    input.size());
}

}  // namespace

TEST(CsvTokenizerFuzzCorpus, SeedsAndMutations) {
  const std::vector<std::string> seeds = seed_corpus();
  ASSERT_GE(seeds.size(), 5u);
  // Bytes that matter to the tokenizer, so that mutations reach its states.
  const std::string alphabet = ",;\t \"'\\[]{}:#0nN1.e-A\x01\xc3";
  std::mt19937 random(20261214);
  parser_test::run_on_large_stack([&] {
    for (const std::string& seed : seeds) {
      run(seed);
      for (int i = 0; i < 300; ++i) {
        std::string input = seed;
        const int edits = 1 + static_cast<int>(random() % 4);
        for (int e = 0; e < edits; ++e) {
          const size_t at = random() % (input.size() + 1);
          const char c = alphabet[random() % alphabet.size()];
          switch (random() % 3) {
            case 0: input.insert(input.begin() + at, c); break;
            case 1:
              if (at < input.size()) input[at] = c;
              break;
            default:
              if (at < input.size()) input.erase(at, 1);
              break;
          }
        }
        // The first two bytes pick dialect and columns: vary them too.
        if (input.size() >= 2 && random() % 4 == 0) input[0] = static_cast<char>(random());
        run(input);
      }
    }
  });
}
