#pragma once

#include <initializer_list>
#include <string>

#include "util/error.h"

namespace zorv {

// A shared library opened on first need rather than at start-up, so that commands which never
// use it do not pay for loading it (and everything it depends on).
class DynamicLibrary {
 public:
  // Opens the first of `names` (sonames, tried in order) that loads.
  static Result<DynamicLibrary> open(std::initializer_list<const char*> names);

  DynamicLibrary(DynamicLibrary&& other) noexcept : handle_(other.handle_), name_(std::move(other.name_)) {
    other.handle_ = nullptr;
  }
  DynamicLibrary& operator=(DynamicLibrary&&) = delete;
  DynamicLibrary(const DynamicLibrary&) = delete;
  ~DynamicLibrary();

  // Looks up `symbol` and stores it in `target`; an error names the library and the symbol.
  template <class Fn>
  Status bind(Fn*& target, const char* symbol) const {
    void* address = lookup(symbol);
    if (address == nullptr) return fail(missing_symbol_message(symbol));
    target = reinterpret_cast<Fn*>(address);
    return {};
  }

 private:
  DynamicLibrary(void* handle, std::string name) : handle_(handle), name_(std::move(name)) {}
  void* lookup(const char* symbol) const;
  std::string missing_symbol_message(const char* symbol) const;

  void* handle_ = nullptr;
  std::string name_;
};

}  // namespace zorv
