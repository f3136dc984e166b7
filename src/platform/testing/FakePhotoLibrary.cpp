/*
 * Answers group listings and address lookups from what the test has set, by a task posted to a run
 * loop, while the call itself is counted or recorded at once.
 */
#include "platform/testing/FakePhotoLibrary.h"

#include "rt/RunLoop.h"
#include "ui/MainThread.h"

namespace tw::plat::testing {

void FakePhotoLibrary::enumerateGroups(GroupFn group, FailureFn failureFn) {
  ++enumerations;
  // The list and the failure are copied now, so replacing them before the task runs does not alter
  // this answer.
  ui::mainLoop().post([groups = groups, error = failure, group = std::move(group),
                       failureFn = std::move(failureFn)] {
    if (error) {
      if (failureFn) failureFn(*error);
      return;
    }
    for (const auto& g : groups) group(g);
    // The null group marks the end of the list, also when there are no groups.
    group(nullptr);
  });
}

void FakePhotoLibrary::assetForUrl(const std::string& url, AssetFn result, FailureFn failureFn,
                                   std::shared_ptr<rt::RunLoop> answerOn) {
  lookups.push_back(url);
  std::shared_ptr<PhotoAsset> found;
  for (const auto& g : groups) {
    for (const auto& a : g->assets()) {
      // The first match wins; with none, found stays null and result is called with null.
      if (!found && a->url() == url) found = a;
    }
  }
  if (!answerOn) answerOn = ui::mainLoopShared();
  answerOn->post(
      [found, error = failure, result = std::move(result), failureFn = std::move(failureFn)] {
        if (error) {
          if (failureFn) failureFn(*error);
        } else if (result) {
          result(found);
        }
      });
}

}  // namespace tw::plat::testing
