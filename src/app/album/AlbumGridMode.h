// What a photo grid is for; it decides the tiles' marks and their tap rules.
#pragma once

#include <cstdint>

namespace tw {

enum AlbumGridMode : int32_t {
  AlbumGridModeBackup = 0,  // album backup to the drive: marks follow each photo's upload
  AlbumGridModeSend = 1,    // photos to send to a nearby device
  AlbumGridModeAvatar = 2,  // one photo for the own avatar: a tap only announces the choice
};

}  // namespace tw
