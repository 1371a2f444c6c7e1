/*
 * libFuzzer target that points the environment at the scratch folder once, then checks each
 * input's HEIF cost against libheif's decode.
 */
#include <cstddef>
#include <cstdint>

#include "fuzz/entries/FuzzEnvironment.h"
#include "fuzz/entries/PictureCostEntry.h"

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  zk::fuzz::HermeticEnvironment();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  zk::fuzz::picture_cost::FuzzPictureCost(data, size);
  return 0;
}
