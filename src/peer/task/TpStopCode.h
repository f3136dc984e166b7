// Codes a receiver sends to stop a running upload (the decimal text of a 400 answer's body;
// the bad-command code is sent as the answer's status instead).
#pragma once

#include <cstdint>

namespace tw {

enum TpStopCode : int32_t {
  TpStopCodeStopped = 25602,        // the receiver stopped the file
  TpStopCodeNoWaitingFile = 25610,  // no waiting file of that name, or it cannot be written
  TpStopCodeNoTask = 25611,         // no task for the sender, or no such file in it
  TpStopCodeBadCommand = 25612,     // a command without a sender
  TpStopCodeDuplicate = 25640,      // that file is already being received
};

}  // namespace tw
