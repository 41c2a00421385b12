// The test that keeps web pages from calling the server through its body
// type. A page may send a "simple" cross-origin POST without asking first,
// but only with a form or plain-text body type; an XML body type makes the
// browser ask first (a preflight), which the server answers only for origins
// the configuration allows. Pure; safe from any thread.
#pragma once

#include <string_view>

// True when the Content-Type header value names text/xml or application/xml
// (letter case aside), with or without parameters after ";".
bool IsXmlContentType(std::string_view content_type);
