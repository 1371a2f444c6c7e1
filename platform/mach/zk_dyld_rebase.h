// Rebasing of a Mach-O image mapped away from its preferred address: the
// rebase opcodes of LC_DYLD_INFO(_ONLY) name every pointer in the image's
// data that holds an unslid address; each gets the slide added. Part of
// the loader stand-in; not for a crash path.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

// file: the whole image file; mapped: the start of the mapping, which holds
// vm address low; span: bytes mapped; slide: mapped address minus
// preferred address. Returns false with a reason on malformed opcodes or a
// pointer outside the mapping (nothing is written past the mapping).
bool zk_dyld_apply_rebases(const std::vector<uint8_t>& file, uint8_t* mapped, uint64_t low, uint64_t span,
                           int64_t slide, std::string* error);
