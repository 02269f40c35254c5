// rowcaster with every row pickled through the interpreter: the reference
// the differential tests compare rowcaster's output and errors with.
#include <lambda/export_road.hpp>
#include <lambda/interruption_watch.hpp>

int main(int argc, char** argv) {
  orvane::lambda::interruption_watch interruption;
  return orvane::lambda::run_export(argc, argv, orvane::lambda::row_road::reference, interruption);
}
