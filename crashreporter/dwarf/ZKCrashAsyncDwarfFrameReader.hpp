// A reader over one image's call-frame section (eh_frame or debug_frame,
// mapped by the caller) and its search for the FDE that covers a PC.
#pragma once

#include "crashreporter/dwarf/ZKCrashAsyncDwarfCIE.hpp"

namespace zkcrash {
namespace ZK_ {
namespace async {

class dwarf_frame_reader {
 public:
  zkcrash_error_t init(const zkcrash_async_mobject* mobj, const zkcrash_async_byteorder* byteorder, bool m64,
                       bool debug_frame);

  // Walks the section's entries in order from offset_hint and fills *fde
  // with the first FDE whose range holds pc. 8 when none does.
  zkcrash_error_t find_fde(uint64_t offset_hint, uint64_t pc, zkcrash_async_dwarf_fde_info* fde) const;

  const zkcrash_async_mobject* mobj;
  const zkcrash_async_byteorder* byteorder;
  bool m64;
  bool debug_frame;
};

}  // namespace async
}  // namespace ZK_
}  // namespace zkcrash
