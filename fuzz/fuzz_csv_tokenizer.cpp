// One CSV line in a fuzzed dialect through the three tokenizer entry points
// and back through the writer (see csv_tokenizer_fuzz_body.hpp).
#include <pthread.h>

#include <condition_variable>
#include <cstdint>
#include <mutex>

#include "csv_tokenizer_fuzz_body.hpp"
#include "fuzz_common.hpp"

namespace {

// Bracket nesting up to the value parser's limit takes more stack under the
// sanitizers than the main thread has, so inputs run on one long-lived
// thread with a large stack (a thread per input would be slow).
class large_stack_runner {
 public:
  large_stack_runner() {
    pthread_attr_t attr;
    pthread_attr_init(&attr);
    pthread_attr_setstacksize(&attr, size_t(64) << 20);
    pthread_create(&thread, &attr, &large_stack_runner::loop, this);
    pthread_attr_destroy(&attr);
  }

  void run(const uint8_t* input, size_t input_size) {
    std::unique_lock<std::mutex> lock(mutex);
    data = input;
    size = input_size;
    pending = true;
    changed.notify_all();
    changed.wait(lock, [this] { return !pending; });
  }

 private:
  static void* loop(void* self) {
    auto* runner = static_cast<large_stack_runner*>(self);
    std::unique_lock<std::mutex> lock(runner->mutex);
    for (;;) {
      runner->changed.wait(lock, [runner] { return runner->pending; });
      orv_fuzz::csv_tokenizer_one_input(runner->data, runner->size);
      runner->pending = false;
      runner->changed.notify_all();
    }
    return nullptr;
  }

  std::mutex mutex;
  std::condition_variable changed;
  const uint8_t* data = nullptr;
  size_t size = 0;
  bool pending = false;
  pthread_t thread;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  orv_fuzz::quiet();
  static large_stack_runner* runner = new large_stack_runner();  // lives until exit
  runner->run(data, size);
  return 0;
}
