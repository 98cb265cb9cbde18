#pragma once

// Text helpers of the class library's run-time routines. Text is bytes in the locale's encoding.

#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <string>
#include <string_view>
#include <variant>

// One argument of Format: an integer or a text.
using TFormatArg = std::variant<std::int64_t, std::string_view>;

// Formats with %d, %u, %x, %s and %%. A directive that does not match its argument, or runs out
// of arguments, raises EConvertError naming the format.
std::string Format(std::string_view format, std::initializer_list<TFormatArg> args);

std::string IntToStr(std::int64_t value);

// Copies source and a terminating zero to dest, which must have room for source.size() + 1
// bytes; returns dest.
char* StrPCopy(char* dest, std::string_view source);

// Copies at most maxLen bytes of source and a terminating zero; returns dest.
char* StrPLCopy(char* dest, std::string_view source, std::size_t maxLen);

// The text of a zero-terminated buffer of at most size bytes: up to the first zero byte, or all
// size bytes when there is none.
std::string StrPas(const char* buffer, std::size_t size);

// Appends the code point as UTF-8 (one to four bytes). code must be at most U+10FFFF.
void AppendUtf8(std::string& out, char32_t code);
