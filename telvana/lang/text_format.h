#pragma once
// Whether a translated printf format reads the same arguments as the text
// it translates: a language file is outside input, and a format that reads
// an argument of another kind, or one more than given, crashes the program.
#include <optional>
#include <string>
#include <string_view>

namespace telvana::lang {

// The kinds of the arguments `format` reads, in order, one letter each:
// i int (also "*" widths), l long, q long long, z size_t, j intmax_t,
// t ptrdiff_t, d double, D long double, s char*, S wchar_t*, C wint_t,
// p pointer. Nothing for a format that is not safe to hand to printf: %n,
// numbered arguments ("%1$s"), an unknown conversion or a dangling "%".
std::optional<std::string> FormatArguments(std::string_view format);

// True when `translated` reads exactly the arguments `original` reads (so
// "%d" may become "%5d" or "%x", never "%s" or "%d %d").
bool SameFormatArguments(std::string_view original, std::string_view translated);

} // namespace telvana::lang
