#include "cloud/loader/BpXmlLoader.h"

#include "cloud/box/BpFeedBox.h"
#include "cloud/loader/BpXmlFraming.h"

namespace tw {

void BpXmlLoader::willStart() {
  if (!mUrlLoader) return;
  std::vector<uint8_t> document = mUrlLoader->getPostData();
  mUrlLoader->setHeaderFieldWithKey("Accept-Encoding", std::string());
  mUrlLoader->setHeaderFieldWithKey("Content-Encoding", std::string());
  if (document.empty()) return;
  // Without a member session id there is no key: the command leaves with an empty body, and
  // its answer cannot be read either.
  const std::string sid = BpFeedBox::instance().getSessionId().value_or(std::string());
  auto body = BpXmlFraming::frameBody(document, sid);
  mUrlLoader->setHttpMethodPostWithData(body ? std::move(*body) : std::vector<uint8_t>());
}

BpParseResult BpXmlLoader::parse(std::span<const uint8_t> data, std::string* error) {
  if (data.empty()) return {};
  const std::string sid = BpFeedBox::instance().getSessionId().value_or(std::string());
  auto tree = BpXmlFraming::parseBody(data, sid);
  if (!tree) {
    if (error) *error = "answer does not unframe or parse";
    return {};
  }
  return std::move(*tree);
}

}  // namespace tw
