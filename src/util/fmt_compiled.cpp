// fmt's compiled part, built into zorv from fmt's own headers. Linking Debian's shared libfmt
// would also load the shared C++ runtime, whose symbol binding dominates start-up; with fmt
// built here, zorv links the C++ runtime statically and loads only libc and libm. (Using fmt
// header-only instead would compile this code again in every file that formats.)
//
// The templates below are the ones fmt's headers declare but leave to its compiled library.

#include <fmt/format.h>
#include <fmt/format-inl.h>

namespace fmt::detail {
template auto dragonbox::to_decimal(float x) noexcept -> dragonbox::decimal_fp<float>;
template auto dragonbox::to_decimal(double x) noexcept -> dragonbox::decimal_fp<double>;
template locale_ref::locale_ref(const std::locale& loc);
template auto locale_ref::get<std::locale>() const -> std::locale;
template auto thousands_sep_impl(locale_ref) -> thousands_sep_result<char>;
template auto thousands_sep_impl(locale_ref) -> thousands_sep_result<wchar_t>;
template auto decimal_point_impl(locale_ref) -> char;
template auto decimal_point_impl(locale_ref) -> wchar_t;
}  // namespace fmt::detail
