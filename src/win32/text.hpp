/*
 * Converts text between UTF-8 and the wide strings that Windows functions take.
 */
#pragma once
#include <string>
#include <string_view>

namespace win32 {

std::wstring toWide(std::string_view utf8);
std::string toUtf8(std::wstring_view utf16);

}  // namespace win32
