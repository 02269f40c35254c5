// Every program that links this layer embeds the interpreter and never
// finalises it, so all it allocated is still held at exit: in sanitizer
// builds, leak reports would only list the interpreter's own memory.
extern "C" const char* __asan_default_options() { return "detect_leaks=0"; }
