// The part of file_watch.h above the system's notice.
#include "providers/soft_seal/file_watch.h"

namespace soft_seal {

void Watch::Add(const std::string& path) {
  trusted_ = change_notice::Watch(path) && trusted_;
  if (!watched_) {
    watched_ = true;
    since_ = change_notice::ChangeCount();
  }
}

bool Watch::Unchanged() const {
  return watched_ && trusted_ && change_notice::ChangeCount() == since_;
}

}  // namespace soft_seal
