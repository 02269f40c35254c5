/*
 * Gives each thread its own generator, made on first use and kept under a pthread key whose
 * destructor unregisters and deletes it when the thread ends. A new generator is seeded from the
 * registry's master generator, so thread streams derive from one master unless reseeded. Each
 * generator guards its three engines with one lock, and nondeterministic seeds come from one
 * shared device reader.
 */
#include <random/random.hpp>

#include <sys/time.h>

#include <boost/random/uniform_int_distribution.hpp>
#include <boost/random/uniform_real_distribution.hpp>

#include <logger/assertions.hpp>

namespace orvane {
namespace random {

namespace {

size_t time_seed_value() {
  struct timeval tv;
  gettimeofday(&tv, nullptr);
  // Microseconds since the epoch, e.g. 2 s and 5 us give 2000005; seed(size_t) keeps only the low
  // 32 bits.
  return static_cast<size_t>(tv.tv_sec) * 1000000 + static_cast<size_t>(tv.tv_usec);
}

// Created before main by this source's start-up, or earlier on first use.
const pthread_key_t random_key_at_startup = get_random_source_key();

}  // namespace

// ---- generator ----

generator::generator() { time_seed(); }

void generator::seed(size_t n) {
  std::lock_guard<mutex> guard(engine_lock);
  fast_engine.seed(static_cast<uint32_t>(n));
  // The fast engine is seeded first, and the other two engines take their seeds from it, so one
  // number fixes all three.
  real_engine.seed(fast_engine);
  integer_engine.seed(fast_engine);
}

void generator::seed() {
  std::lock_guard<mutex> guard(engine_lock);
  real_engine.seed();
  integer_engine.seed();
  fast_engine.seed();
}

void generator::seed(generator& other) {
  // Seeding from itself would lock the same mutex twice.
  if (&other == this) return;
  std::lock_guard<mutex> guard(engine_lock);
  std::lock_guard<mutex> other_guard(other.engine_lock);
  real_engine.seed(other.real_engine);
  integer_engine.seed(other.integer_engine);
  // One draw advances the other generator's fast engine.
  fast_engine.seed(static_cast<uint32_t>(other.fast_engine()));
}

void generator::time_seed() { seed(time_seed_value()); }

void generator::nondet_seed() {
  std::lock_guard<mutex> guard(engine_lock);
  nondet_generator& dev = nondet_generator::global();
  // Three separate device reads, one per engine, each cut to 32 bits.
  const size_t d1 = dev();
  const size_t d2 = dev();
  const size_t d3 = dev();
  real_engine.seed(static_cast<uint32_t>(d1));
  integer_engine.seed(static_cast<uint32_t>(d2));
  fast_engine.seed(static_cast<uint32_t>(d3));
}

size_t generator::draw_integer(size_t min, size_t max) {
  std::lock_guard<mutex> guard(engine_lock);
  boost::random::uniform_int_distribution<size_t> dist(min, max);
  return dist(fast_engine);
}

double generator::draw_real() {
  std::lock_guard<mutex> guard(engine_lock);
  boost::random::uniform_real_distribution<double> dist(0.0, 1.0);
  return dist(real_engine);
}

uint32_t generator::draw_uint32() {
  std::lock_guard<mutex> guard(engine_lock);
  return static_cast<uint32_t>(integer_engine());
}

// ---- device ----

nondet_generator& nondet_generator::global() {
  // Never deleted, so it is still usable during static destruction.
  static nondet_generator* const instance = new nondet_generator();
  return *instance;
}

nondet_generator::nondet_generator() : rnd_dev("/dev/urandom", std::ios::binary) {
  CHECK_TRUE(rnd_dev.good());
}

size_t nondet_generator::operator()() {
  std::lock_guard<mutex> guard(lock);
  CHECK_TRUE(rnd_dev.good());
  size_t value = 0;
  // Copies raw bytes into the size_t; the check that follows catches a short read.
  rnd_dev.read(reinterpret_cast<char*>(&value), sizeof(value));
  CHECK_TRUE(rnd_dev.good());
  return value;
}

// ---- registry ----

source_registry& source_registry::global() {
  // Lives until exit; threads ending late still find it.
  static source_registry* const instance = new source_registry();
  return *instance;
}

void source_registry::register_generator(generator* tls_ptr) {
  std::lock_guard<mutex> guard(lock);
  CHECK_TRUE(tls_ptr != NULL);
  generators.insert(tls_ptr);
  // Each registration draws from the master and advances it, so threads registered one after
  // another get different seeds.
  tls_ptr->seed(master);
}

void source_registry::unregister_generator(generator* tls_ptr) {
  std::lock_guard<mutex> guard(lock);
  generators.erase(tls_ptr);
}

pthread_key_t get_random_source_key() {
  // The lambda runs once, on first call; later calls return the stored key.
  static const pthread_key_t key = [] {
    pthread_key_t k;
    int error = pthread_key_create(&k, destroy_tls_data);
    CHECK_TRUE(!error);
    return k;
  }();
  return key;
}

void destroy_tls_data(void* ptr) {
  auto* gen = static_cast<generator*>(ptr);
  source_registry::global().unregister_generator(gen);
  // pthread calls this at thread exit only for a non-null stored value.
  delete gen;
}

generator& get_source() {
  auto* gen = static_cast<generator*>(pthread_getspecific(get_random_source_key()));
  if (gen) return *gen;
  gen = new generator();
  source_registry::global().register_generator(gen);
  pthread_setspecific(get_random_source_key(), gen);
  return *gen;
}

void seed(size_t n) { get_source().seed(n); }
void seed() { get_source().seed(); }
void time_seed() { get_source().time_seed(); }
void nondet_seed() { get_source().nondet_seed(); }

void pdf2cdf(std::vector<double>& weights) {
  // Each weight becomes its running share of the total, e.g. {1, 3} sums to 4 and becomes {0.25,
  // 1.0}.
  if (weights.empty()) return;
  double sum = 0;
  for (double w : weights) sum += w;
  double running = 0;
  for (double& w : weights) {
    running += w / sum;
    w = running;
  }
}

}  // namespace random
}  // namespace orvane
