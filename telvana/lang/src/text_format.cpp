/*
 * Reduces a printf format to one letter for each argument it reads, in order, so a translated
 * format can be checked against the built-in one before Format passes it arguments. The letters
 * are 'i' int, 'l' long, 'q' long long, 'z' size_t, 'j' intmax_t, 't' ptrdiff_t, 'd' double, 'D'
 * long double, 's' and 'S' narrow and wide strings, 'C' wide character and 'p' pointer.
 * FormatArguments gives no result for a format it refuses: %n, a positional "$" argument, an
 * unknown conversion, or a format that ends inside a conversion.
 */
#include "telvana/lang/text_format.h"

#include <cstring>

namespace telvana::lang {
namespace {

// The argument kind of an integer conversion with the given length.
char IntegerKind(std::string_view length) {
    if (length == "l") return 'l';
    if (length == "ll" || length == "q") return 'q';
    if (length == "z") return 'z';
    if (length == "j") return 'j';
    if (length == "t") return 't';
    // After default promotion "hd" and "hhu" read an int, so they match "%d".
    return 'i'; // none, "h", "hh": promoted to int
}

} // namespace

std::optional<std::string> FormatArguments(std::string_view format) {
    std::string kinds;
    for (std::size_t at = 0; at < format.size(); ++at) {
        if (format[at] != '%') continue;
        // A '%' as the last character refuses the whole format.
        if (++at >= format.size()) return std::nullopt;
        // "%%" prints a percent sign and reads no argument.
        if (format[at] == '%') continue;
        while (at < format.size() && std::strchr("-+ #0'", format[at])) ++at;
        // A '*' width reads an int before the value itself: "%*.*f" gives "iid".
        if (at < format.size() && format[at] == '*') {
            kinds += 'i';
            ++at;
        }
        while (at < format.size() && format[at] >= '0' && format[at] <= '9') ++at;
        // Example: "%2$s" is refused here, while "%5" runs to the end and is refused at the length
        // check below.
        if (at < format.size() && format[at] == '$') return std::nullopt;
        if (at < format.size() && format[at] == '.') {
            ++at;
            if (at < format.size() && format[at] == '*') {
                kinds += 'i';
                ++at;
            }
            while (at < format.size() && format[at] >= '0' && format[at] <= '9') ++at;
        }
        const std::size_t lengthStart = at;
        while (at < format.size() && std::strchr("hlLqjzt", format[at])) ++at;
        if (at >= format.size()) return std::nullopt;
        const std::string_view length = format.substr(lengthStart, at - lengthStart);
        switch (format[at]) {
        case 'd': case 'i': case 'o': case 'u': case 'x': case 'X':
            kinds += IntegerKind(length);
            break;
        case 'c':
            // "%lc" reads the same wide character as "%C".
            kinds += length == "l" ? 'C' : 'i';
            break;
        case 'C':
            kinds += 'C';
            break;
        case 'e': case 'E': case 'f': case 'F': case 'g': case 'G': case 'a': case 'A':
            kinds += length == "L" ? 'D' : 'd';
            break;
        case 's':
            kinds += length == "l" ? 'S' : 's';
            break;
        case 'S':
            kinds += 'S';
            break;
        case 'p':
            kinds += 'p';
            break;
        default: // %n and anything unknown
            return std::nullopt;
        }
    }
    return kinds;
}

bool SameFormatArguments(std::string_view original, std::string_view translated) {
    const auto wanted = FormatArguments(original);
    const auto given = FormatArguments(translated);
    // A refused original fails every translation.
    return wanted && given && *wanted == *given;
}

} // namespace telvana::lang
