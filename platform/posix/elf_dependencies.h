// Reads, from an ELF shared object's own bytes, the names of the libraries it
// declares it needs (its DT_NEEDED entries), without loading it. The library
// loader uses this to open a provider's companion libraries from the
// provider's folder before the provider itself.
//
// The file comes from outside and may be anything: every offset, size and
// count is checked before use, and any inconsistency (bad header, a table that
// lies outside the file, a name without its terminating zero byte) gives no
// names at all. Functions keep no state and are safe to call from any thread.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace platform {

// Copies `size` bytes found at `offset` of the file into `out`. Returns false,
// and copies nothing, when any of those bytes lies outside the file.
using ElfByteReader = std::function<bool(uint64_t offset, void* out, size_t size)>;

// The DT_NEEDED names, in the order of the dynamic section, of the ELF image
// that `read` gives access to. Both ELF classes are understood; the byte order
// must be the running machine's. Empty for anything malformed.
std::vector<std::string> ReadElfNeededNames(const ElfByteReader& read);

// The same for the file at `path`; empty when it cannot be read.
std::vector<std::string> ReadElfNeededNamesFromFile(const std::string& path);

}  // namespace platform
