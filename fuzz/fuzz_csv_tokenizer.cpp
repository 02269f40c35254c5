// One CSV line in a fuzzed dialect through the three tokenizer entry points
// and back through the writer (see csv_tokenizer_fuzz_body.hpp).
#include <pthread.h>

#include <cstdint>
#include <utility>

#include "csv_tokenizer_fuzz_body.hpp"
#include "fuzz_common.hpp"

namespace {

// Bracket nesting up to the value parser's limit takes more stack under the
// sanitizers than the main thread has; run each input on a large stack.
void run_on_large_stack(const uint8_t* data, size_t size) {
  std::pair<const uint8_t*, size_t> input(data, size);
  struct call {
    static void* run(void* p) {
      auto* in = static_cast<std::pair<const uint8_t*, size_t>*>(p);
      orv_fuzz::csv_tokenizer_one_input(in->first, in->second);
      return nullptr;
    }
  };
  pthread_attr_t attr;
  pthread_attr_init(&attr);
  pthread_attr_setstacksize(&attr, size_t(64) << 20);
  pthread_t thread;
  if (pthread_create(&thread, &attr, &call::run, &input) == 0) pthread_join(thread, nullptr);
  pthread_attr_destroy(&attr);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  orv_fuzz::quiet();
  run_on_large_stack(data, size);
  return 0;
}
