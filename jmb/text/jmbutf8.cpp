// Text conversion through the national-language services, with the verbose trace of what
// was converted (secrets masked).
#include "jmbutf8.h"

#include <mutex>
#include <string>

#include "jmbutil.h"
#include "jut.h"

namespace {

std::mutex holder_lock;

// Message ids of one conversion direction, in the order of the trace lines.
struct TraceIds {
  const char* reslen;
  const char* srclen;
  const char* source;
  const char* codepage;
  const char* locale;
  const char* err;
  const char* bytes;
  const char* heading;
  const char* result;
  const char* heading_text;
};

constexpr TraceIds kToUtf8{"utf0010", "utf0011", "utf0012", "utf0013", "utf0014",
                           "utf0015", "utf0016", "utf0017", "utf0018", "TRC1:UTF-8 string:\n"};
constexpr TraceIds kToLocal{"utf0020", "utf0021", "utf0022", "utf0023", "utf0024",
                            "utf0025", "utf0026", "utf0027", "utf0028",
                            "TRC1:Code page string:\n"};
constexpr TraceIds kFromUtf16{"utf0030", "utf0031", "utf0032", nullptr, nullptr,
                              "utf0034", "utf0035", "utf0036", "utf0037",
                              "TRC1:UTF-8 string:\n"};

// A text shown in a trace line: at most max bytes, secrets masked.
std::string shown(const char* text, int len, int max) {
  if (text == nullptr || len <= 0) return "";
  return jut::mask_secrets(std::string_view(text, std::min(len, max)));
}

void trace_parms(const TraceIds& ids, int out_len, const char* in, int in_len, bool hex) {
  if (!verbose_switch) return;
  write_log('t', ids.reslen, "TRC1:Parm - reslen:<%d> \n", out_len);
  write_log('t', ids.srclen, "TRC1:Parm - srclen:<%d> \n", in_len);
  if (hex) {
    int n = std::min(in_len, 64);
    std::string digits(n * 9 / 4 + 2, '\0');
    if (n > 0) hex_text(digits.data(), in, n);
    write_log('t', ids.source, "TRC1:Source<%s>\n", n > 0 ? digits.c_str() : "");
  } else {
    write_log('t', ids.source, "TRC1:Source<%s>\n", shown(in, in_len, 4000).c_str());
  }
}

void trace_result(const TraceIds& ids, int error, const char* out, int converted) {
  if (!verbose_switch) return;
  write_log('t', ids.err, "TRC1:LCL2_TranslateString err code: <%d>\n", error);
  write_log('t', ids.bytes, "TRC1:Bytes converted: <%d>\n", converted);
  write_log('t', ids.heading, "%s", ids.heading_text);
  write_log('t', ids.result, "TRC1:Result<%s>\n", shown(out, converted, 4000).c_str());
}

// The locale's code page, or 0 after logging why there is none.
int locale_codepage(const TraceIds& ids) {
  LocaleHolder& holder = process_locale();
  if (holder.GetLocale() == nullptr) {
    write_log('t', ids.locale, "TRC1:Locale returned null; no locale found.\n");
    return 0;
  }
  int codepage = holder.GetCodepage();
  if (codepage == 0) {
    write_log('t', ids.codepage, "TRC1:Codepage return was 0; Not a valid Codepage\n");
  }
  return codepage;
}

// The bytes converted, or 0 when the conversion stopped short of the input's end at a
// character it could not read or write (without substitutes) or at a full output: the count
// of a cut text would pass for the whole of it. With substitutes, an input that ends inside a
// character loses only that piece.
int translate(const TraceIds& ids, int target, char* out, int out_len, int source,
              const char* in, int in_len, int options) {
  int consumed = 0;
  int error = 0;
  int converted =
      LCL2_TranslateString(target, out, out_len, source, in, in_len, &consumed, options, &error);
  trace_result(ids, error, out, converted);
  bool whole = error == LCL2_OK ||
               (error == LCL2_E_INCOMPLETE && (options & LCL2_OPT_SUBSTITUTE) != 0);
  return whole ? converted : 0;
}

}  // namespace

void LocaleHolder::MakeEmpty() {
  std::lock_guard<std::mutex> guard(holder_lock);
  locale_ = nullptr;
  codepage_ = 0;
}

void LocaleHolder::Release() {
  std::lock_guard<std::mutex> guard(holder_lock);
  LCL2_ReleaseLocale(locale_);
  locale_ = nullptr;
  codepage_ = 0;
}

LCL2_LOCALE LocaleHolder::GetLocale() {
  std::lock_guard<std::mutex> guard(holder_lock);
  if (locale_ == nullptr) {
    int status = 0;
    locale_ = LCL2_GetLocale(nullptr, 0, 0, &status);
  }
  return locale_;
}

int LocaleHolder::GetCodepage() {
  if (GetLocale() == nullptr) return 0;
  std::lock_guard<std::mutex> guard(holder_lock);
  if (codepage_ == 0 && locale_ != nullptr) {
    int status = 0;
    codepage_ = LCL2_GetLocaleNumInfo(locale_, LCL2_ITEM_CODEPAGE, &status);
  }
  return codepage_;
}

LocaleHolder& process_locale() {
  static LocaleHolder holder;
  return holder;
}

int local_to_utf8(char* out, int out_len, const char* in, int in_len, int options) {
  trace_parms(kToUtf8, out_len, in, in_len, false);
  int codepage = locale_codepage(kToUtf8);
  if (codepage == 0) return 0;
  return translate(kToUtf8, LCL2_CP_UTF8, out, out_len, codepage, in, in_len, options);
}

int utf8_to_local(char* out, int out_len, const char* in, int in_len) {
  trace_parms(kToLocal, out_len, in, in_len, false);
  int codepage = locale_codepage(kToLocal);
  if (codepage == 0) return 0;
  return translate(kToLocal, codepage, out, out_len, LCL2_CP_UTF8, in, in_len, 0);
}

int utf16_to_utf8(char* out, int out_len, const char* in, int in_len, int options) {
  trace_parms(kFromUtf16, out_len, in, in_len, true);
  return translate(kFromUtf16, LCL2_CP_UTF8, out, out_len, LCL2_CP_UTF16, in, in_len, options);
}

int utf8_to_utf16(char* out, int out_len, const char* in, int in_len, int options) {
  int consumed = 0;
  int error = 0;
  return LCL2_TranslateString(LCL2_CP_UTF16, out, out_len, LCL2_CP_UTF8, in, in_len,
                              &consumed, options, &error);
}

int get_codepage_name(char* buffer, int length) {
  return LCL2_GetCodepageName(process_locale().GetCodepage(), buffer, length);
}

std::string utf16_to_utf8(std::u16string_view text) {
  // Three UTF-8 bytes at most for each UTF-16 unit (a pair of units makes four).
  std::string out(text.size() * 3, '\0');
  int n = LCL2_TranslateString(LCL2_CP_UTF8, out.data(), static_cast<int>(out.size()),
                               LCL2_CP_UTF16, reinterpret_cast<const char*>(text.data()),
                               static_cast<int>(text.size() * 2), nullptr, LCL2_OPT_SUBSTITUTE,
                               nullptr);
  out.resize(n);
  return out;
}

std::u16string utf8_to_utf16(std::string_view text) {
  // One unit at most for each UTF-8 byte.
  std::u16string out(text.size(), u'\0');
  int n = LCL2_TranslateString(LCL2_CP_UTF16, reinterpret_cast<char*>(out.data()),
                               static_cast<int>(out.size() * 2), LCL2_CP_UTF8, text.data(),
                               static_cast<int>(text.size()), nullptr, LCL2_OPT_SUBSTITUTE,
                               nullptr);
  out.resize(n / 2);
  return out;
}
