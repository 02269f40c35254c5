#ifndef ORVANE_RANDOM_RANDOM_HPP
#define ORVANE_RANDOM_RANDOM_HPP

// Per-thread random generators: three Boost engines behind one lock. Every
// seeding and every draw holds the generator's lock, so a generator may be
// shared between threads.

#include <cstddef>
#include <cstdint>
#include <fstream>
#include <set>
#include <vector>

#include <boost/random/lagged_fibonacci.hpp>
#include <boost/random/linear_congruential.hpp>
#include <boost/random/mersenne_twister.hpp>

#include <parallel/pthread_tools.hpp>

namespace orvane {
namespace random {

class generator {
 public:
  // Default engine seeds, then the time seed.
  generator();
  generator(const generator&) = delete;
  generator& operator=(const generator&) = delete;

  // Seeds from the low 32 bits of n (deterministic).
  void seed(size_t n);
  // Back to the engines' default seeds.
  void seed();
  // Seeds from another generator.
  void seed(generator& other);
  void time_seed();
  void nondet_seed();

  // Uniform in [min, max] from the fast engine.
  size_t draw_integer(size_t min, size_t max);
  // Uniform real in [0, 1) from the real engine.
  double draw_real();
  // Uniform 32-bit integer from the Mersenne twister.
  uint32_t draw_uint32();

 private:
  boost::random::lagged_fibonacci607 real_engine;
  boost::random::mt11213b integer_engine;
  boost::random::rand48 fast_engine;
  mutex engine_lock;
};

// Reads 8-byte values from /dev/urandom.
class nondet_generator {
 public:
  static nondet_generator& global();
  nondet_generator();
  size_t operator()();

 private:
  std::ifstream rnd_dev;
  mutex lock;
};

class source_registry {
 public:
  static source_registry& global();
  // Records a new generator and seeds it from the master.
  void register_generator(generator* tls_ptr);
  // Forgets a generator whose thread has ended.
  void unregister_generator(generator* tls_ptr);

 private:
  std::set<generator*> generators;
  generator master;
  mutex lock;
};

pthread_key_t get_random_source_key();
void destroy_tls_data(void* ptr);

// The calling thread's generator, created on first use.
generator& get_source();

void seed(size_t n);
void seed();
void time_seed();
void nondet_seed();

// Uniform size_t in [min, max] from the calling thread's generator.
inline size_t draw_integer(size_t min, size_t max) { return get_source().draw_integer(min, max); }

// Weights to their cumulative distribution, in place.
void pdf2cdf(std::vector<double>& weights);

}  // namespace random
}  // namespace orvane

#endif
