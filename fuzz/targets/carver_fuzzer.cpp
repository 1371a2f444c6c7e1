/*
 * libFuzzer target that points the environment at the scratch folder once, then hands each input
 * to the carver entry.
 */
#include <cstddef>
#include <cstdint>

#include "fuzz/entries/CarverEntry.h"
#include "fuzz/entries/FuzzEnvironment.h"

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  zk::fuzz::HermeticEnvironment();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  (void)zk::fuzz::carver::FuzzCarver(data, size);
  return 0;
}
