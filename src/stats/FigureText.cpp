/*
 * Formats a double without a terminating zero, keeping its length instead.
 */
#include "stats/FigureText.h"

#include <charconv>

FigureText::FigureText(double value)
{
    const auto result = std::to_chars(text, text + sizeof text, value, std::chars_format::fixed, 6);
    length = int(result.ptr - text);
}
