// The embedded interpreter of these tests is never finalised; in sanitizer
// builds its allocations would be reported as leaks at exit.
extern "C" const char* __asan_default_options() { return "detect_leaks=0"; }
