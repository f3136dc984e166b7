#include "cloud/loader/BpXmlLoader.h"

#include "cloud/box/BpFeedBox.h"
#include "cloud/loader/BpXmlFraming.h"

namespace tw {

BpXmlLoader::BpXmlLoader() { setMaxAnswerSize(kMaxCommandAnswer); }

int32_t BpXmlLoader::willStart() {
  if (!mUrlLoader) return 0;
  std::vector<uint8_t> document = mUrlLoader->getPostData();
  mUrlLoader->setHeaderFieldWithKey("Accept-Encoding", std::string());
  mUrlLoader->setHeaderFieldWithKey("Content-Encoding", std::string());
  if (document.empty()) return 0;
  // Without a member session id there is no key: the command cannot be framed, and an empty
  // body would only be refused by the portal.
  const std::string sid = BpFeedBox::instance().getSessionId().value_or(std::string());
  auto body = BpXmlFraming::frameBody(document, sid);
  if (!body) return kErrNotFramed;
  mUrlLoader->setHttpMethodPostWithData(std::move(*body));
  return 0;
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
