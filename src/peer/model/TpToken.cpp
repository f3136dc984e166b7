/*
 * Joins the peer id, the UTC time to the second and a random signed number into one text.
 */
#include "peer/model/TpToken.h"

#include <cstdint>
#include <ctime>
#include <random>

namespace tw {

TpToken TpToken::initWithPeerId(std::string_view peerId) {
  // One generator per thread, so concurrent calls need no lock.
  thread_local std::mt19937 random{std::random_device{}()};
  const std::time_t now = std::time(nullptr);
  std::tm utc{};
  gmtime_r(&now, &utc);
  char date[40];
  std::strftime(date, sizeof(date), "%Y-%m-%d %H:%M:%S +0000", &utc);
  const int32_t number = static_cast<int32_t>(random());
  TpToken token;
  token.mTransId = std::string(peerId) + date + std::to_string(number);
  return token;
}

}  // namespace tw
