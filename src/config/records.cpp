#include "config/records.h"

#include "util/text.h"

namespace zorv::config {

bool has_settings(const ProfileConfigFile& profile) {
  return !text::is_blank(profile.provider) || !profile.providers.empty() || profile.default_provider.has_value() ||
         !text::is_blank(profile.default_model) || !text::is_blank(profile.provider_base_url) ||
         !text::is_blank(profile.tool_mode) || profile.no_tools || profile.auto_approve ||
         !profile.tool_permissions.empty();
}

}  // namespace zorv::config
