// Decides whether bytes can travel as an XML-RPC `string`: they must be
// strict UTF-8 (no overlong forms, no surrogates, nothing above U+10FFFF) and
// hold only characters XML 1.0 allows (tab, line feed, carriage return,
// U+0020-U+D7FF, U+E000-U+FFFD, U+10000-U+10FFFF). Anything else is sent as
// base64 so that no byte is altered or lost. Pure; safe from any thread.
#pragma once

#include <string_view>

bool IsXmlText(std::string_view bytes);
