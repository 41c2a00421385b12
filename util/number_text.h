// Numbers written as decimal text: session numbers, ports and settings.
#pragma once

#include <cstdint>
#include <string_view>

// Decimal conversion in the manner of atol: leading white space, an optional
// sign, then digits up to the first other character; no digits give 0. A value
// beyond the 32-bit range is held at the nearest bound, as a 32-bit atol does.
int32_t ParseDecimal(std::string_view text);

// True when `text` is one or more ASCII digits and nothing else.
bool IsDecimalDigits(std::string_view text);
