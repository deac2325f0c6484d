#include "util/dynamic_library.h"

#include <dlfcn.h>

#include <fmt/format.h>

namespace zorv {

Result<DynamicLibrary> DynamicLibrary::open(std::initializer_list<const char*> names) {
  std::string last_error;
  for (const char* name : names) {
    // Libraries stay loaded for the life of the process; symbols resolve on first call.
    if (void* handle = ::dlopen(name, RTLD_NOW | RTLD_LOCAL)) return DynamicLibrary(handle, name);
    if (const char* reason = ::dlerror()) last_error = reason;
  }
  return fail(fmt::format("Failed to load {}", names.size() > 0 ? *names.begin() : "library"), last_error);
}

DynamicLibrary::~DynamicLibrary() = default;  // never unloaded: function pointers may outlive the object

void* DynamicLibrary::lookup(const char* symbol) const { return handle_ ? ::dlsym(handle_, symbol) : nullptr; }

std::string DynamicLibrary::missing_symbol_message(const char* symbol) const {
  return fmt::format("Symbol {} not found in {}", symbol, name_);
}

}  // namespace zorv
