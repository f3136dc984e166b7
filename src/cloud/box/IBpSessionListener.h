/*
 * Callback interface through which an implementer is told of a session id error for one user id.
 */
#pragma once

#include <string>

namespace tw {

class IBpSessionListener {
 public:
  virtual ~IBpSessionListener() = default;
  virtual void onSessionIdError(const std::string& userId) = 0;
};

}  // namespace tw
