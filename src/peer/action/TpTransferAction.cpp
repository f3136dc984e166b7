/*
 * Turns two parallel lists, local paths and names, into one batch of send files, hands it to the
 * task manager and starts the resulting task. The group id and date are taken once, before the
 * loop, so the whole batch shares them.
 */
#include "peer/action/TpTransferAction.h"

#include <filesystem>

#include "peer/action/TpActionDelegate.h"
#include "peer/model/TpDevice.h"
#include "peer/task/TpFile.h"
#include "peer/task/TpTaskInfo.h"
#include "peer/task/TpTaskManager.h"

namespace tw {

void TpTransferAction::doAction() {
  TpAction::doAction();
  auto delegate = actionDelegate();
  if (!delegate || !mDevice()) return;
  const auto groupId = TpFile::createGroupIDWithDevice(*mDevice());
  const auto date = TpFile::getCurrentZoneDate();
  std::vector<std::shared_ptr<TpFile>> batch;
  const auto& paths = mFileLocalPaths();
  const auto& names = mFilePaths();
  // Pairs end with the shorter list: three paths and two names give two files.
  for (size_t i = 0; i < paths.size() && i < names.size(); ++i) {
    std::error_code ec;
    const auto size = std::filesystem::file_size(paths[i], ec);
    // A file whose size cannot be read is still queued, with size 0.
    auto file = TpFile::initWithLocalPath(paths[i], ec ? 0 : size, names[i]);
    file->setMTaskType(TpTaskTypeSend);
    file->setMGroupID(groupId);
    file->setMDate(date);
    batch.push_back(file);
  }
  auto task = delegate->taskManager().insertFileList(batch, mDevice());
  if (!task) return;
  task->setMStatus(TpFileStatusWaiting);
  task->startTask();
}

}  // namespace tw
