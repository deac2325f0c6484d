// Test-only program: makes one save through the same functions zorv uses, so that a soak test
// can kill it at random moments and check the files it leaves. Not part of zorv.
//
//   save_driver key ACCOUNT KEY        stores KEY under ACCOUNT in the credentials file
//   save_driver profile NAME MODEL     writes profile NAME with `default_model` set to MODEL
//
// The directories are those of zorv ($XDG_CONFIG_HOME, $XDG_DATA_HOME or $HOME). Exits 0 on
// success and 1 with the error on standard error otherwise.

#include <cstdio>
#include <string>
#include <vector>

#include "config/default_template.h"
#include "config/store.h"
#include "credentials/api_keys.h"

namespace {

using namespace zorv;

int report(const Status& status) {
  if (status) return 0;
  std::string line = "error: " + status.error().message;
  for (const auto& cause : status.error().causes) line += " | " + cause;
  std::fprintf(stderr, "%s\n", line.c_str());
  return 1;
}

Status save_profile_model(const std::string& name, const std::string& model) {
  config::ProfileConfigFile profile = config::default_profile_template();
  profile.default_model = model;
  return config::ConfigStore().save_profile(name, profile);
}

}  // namespace

int main(int argc, char** argv) {
  const std::vector<std::string> args(argv + 1, argv + argc);
  if (args.size() != 3) return 2;
  if (args[0] == "key") return report(credentials::save_api_key(args[1], args[2], credentials::KeyStore::File));
  if (args[0] == "profile") return report(save_profile_model(args[1], args[2]));
  return 2;
}
