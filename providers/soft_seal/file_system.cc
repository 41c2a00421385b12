// The parts of file_system.h that need no system call.
#include "providers/soft_seal/file_system.h"

namespace soft_seal {

// "/a/b" gives "/a", "/a" gives "/" and "a" gives ".". "/" and "." are their own parents, which
// ends the recursion in MakeFolders.
std::string ParentFolder(const std::string& path) {
  const size_t slash = path.rfind('/');
  if (slash == std::string::npos) return ".";
  return slash == 0 ? "/" : path.substr(0, slash);
}

}  // namespace soft_seal
