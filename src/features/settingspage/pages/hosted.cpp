/*
 * Keeps the assistant info and the account's identity in the request under two separate keys, so
 * page code can read them without further parameters.
 */
#include "features/settingspage/pages/hosted.hpp"

namespace movantra::features::settingspage {
namespace {

const http::ContextKey<assistants::Info> kAssistantInfo{"settings-assistant-info"};
const http::ContextKey<Identity> kPublicIdentity{"settings-public-identity"};

}  // namespace

namespace assistants {

void SetInfo(http::Request& req, Info info) { req.setValue(kAssistantInfo, std::move(info)); }

const Info* InfoFromCtx(const http::Request& req) {
  const Info* info = req.value(kAssistantInfo);
  // An info without a lister counts as none, so callers may call List unchecked.
  return info && info->List ? info : nullptr;
}

}  // namespace assistants

void SetIdentity(http::Request& req, Identity id) { req.setValue(kPublicIdentity, std::move(id)); }
const Identity* IdentityFromCtx(const http::Request& req) { return req.value(kPublicIdentity); }

}  // namespace movantra::features::settingspage
