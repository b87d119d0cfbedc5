// National-language services: the locale's code page and the translation of text between
// code pages, over iconv. UTF-16 text (code page 57358) is char16_t in the machine's order.
#pragma once

// An opened locale; release it with LCL2_ReleaseLocale.
struct LCL2_Locale;
using LCL2_LOCALE = LCL2_Locale*;

// Code page identifiers.
constexpr int LCL2_CP_ASCII = 367;
constexpr int LCL2_CP_LATIN1 = 819;
constexpr int LCL2_CP_UTF16LE = 1200;
constexpr int LCL2_CP_UTF16BE = 1201;
constexpr int LCL2_CP_UTF8 = 1208;
constexpr int LCL2_CP_UTF16 = 57358;  // the machine's own byte order, as char16_t holds it

// Items of LCL2_GetLocaleNumInfo.
constexpr int LCL2_ITEM_CODEPAGE = 9;

// Options of LCL2_TranslateString: without LCL2_OPT_SUBSTITUTE the translation stops at the
// first character that cannot be read or written; with it that character becomes U+FFFD
// (or "?" in a page that has no such character) and the translation goes on.
constexpr int LCL2_OPT_SUBSTITUTE = 0x4000;

// Status and error codes.
constexpr int LCL2_OK = 0;
constexpr int LCL2_E_LOCALE = 1;       // no such locale
constexpr int LCL2_E_CODEPAGE = 2;     // code page unknown here
constexpr int LCL2_E_ILLEGAL = 3;      // input that is not text of its code page, or a
                                       // character the target page cannot hold
constexpr int LCL2_E_INCOMPLETE = 4;   // input ends inside a character
constexpr int LCL2_E_OUTPUT_FULL = 5;  // the output buffer is full
constexpr int LCL2_E_ARGUMENT = 6;     // a missing buffer or a negative length
constexpr int LCL2_E_ITEM = 7;         // unknown item

// The named locale (null or "": the one the environment names, else the process's current
// LC_CTYPE locale); category and flags are reserved (0). Null with *status LCL2_E_LOCALE when there is no such locale.
LCL2_LOCALE LCL2_GetLocale(const char* name, int category, int flags, int* status);
void LCL2_ReleaseLocale(LCL2_LOCALE locale);
// A number describing the locale: item 9 is its code page. 0 with *status set on failure.
int LCL2_GetLocaleNumInfo(LCL2_LOCALE locale, int item, int* status);
// Writes the code page's name (terminated) into buffer; returns its length, or 0 for an
// unknown code page or a buffer too small.
int LCL2_GetCodepageName(int codepage, char* buffer, int length);
// The code page of a character-set name (any case, "-" and "_" ignored), or 0.
int LCL2_CodepageOfName(const char* name);
// Translates in_len bytes of input from the source code page into at most out_len bytes of
// output in the target code page; the output is not terminated. Returns the output bytes
// written; *consumed gets the input bytes used (an incomplete character at the end of the
// input is left unused) and *error an LCL2_E_* code (0 when all input was translated).
int LCL2_TranslateString(int target, char* out, int out_len, int source, const char* in,
                         int in_len, int* consumed, int options, int* error);
