// A row of the session screen: one file of the peer's task and whether it is selected in edit
// mode. Rows are made anew at every reading of the task, so a selection lives until the next.
#pragma once

#include <memory>

namespace tw {

class TpFile;

struct TranserFile {
  std::shared_ptr<TpFile> file;
  bool isSelected = false;
};

}  // namespace tw
