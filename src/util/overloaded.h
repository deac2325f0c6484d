#pragma once

namespace zorv {

// Combines lambdas into one visitor for std::visit.
template <class... Fs>
struct Overloaded : Fs... {
  using Fs::operator()...;
};
// Clang does not deduce aggregate template arguments without it.
template <class... Fs>
Overloaded(Fs...) -> Overloaded<Fs...>;

}  // namespace zorv
