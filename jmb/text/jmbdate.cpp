// The family's two date readers: str2timet for the dates of SQL Server's error log and tcpin
// for date texts of many layouts that become the 16-character agent time.
#include <algorithm>
#include <atomic>
#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <string>

#include "jmbstr.h"
#include "jmbutil.h"

namespace {

// ---------------------------------------------------------------------------------------------
// str2timet

constexpr int kDateDebugLevel = 3;

enum Form : int { kNoForm = 0, kGeneral = 1, kFormA = 2, kFormD = 3, kFormF = 4, kFormS = 5 };

// The layout that first succeeded in this process.
std::atomic<int> remembered_form{kNoForm};

struct Fields {
  int year = 0, mon = 0, day = 0, hour = 0, min = 0, sec = -1, hundredths = 0;
};

// One number of a fixed layout: its field, width and the separator that must follow it
// (0 for the seconds, which end the layout).
struct FieldSpec {
  int Fields::*field;
  int width;
  char separator;
};

constexpr FieldSpec kShortYearSlash[] = {{&Fields::year, 2, '/'}, {&Fields::mon, 2, '/'},
                                         {&Fields::day, 2, ' '},  {&Fields::hour, 2, ':'},
                                         {&Fields::min, 2, ':'},  {&Fields::sec, 2, 0}};
constexpr FieldSpec kLongYearDash[] = {{&Fields::year, 4, '-'}, {&Fields::mon, 2, '-'},
                                       {&Fields::day, 2, ' '},  {&Fields::hour, 2, ':'},
                                       {&Fields::min, 2, ':'},  {&Fields::sec, 2, 0}};
constexpr FieldSpec kLongYearSlash[] = {{&Fields::year, 4, '/'}, {&Fields::mon, 2, '/'},
                                        {&Fields::day, 2, ' '},  {&Fields::hour, 2, ':'},
                                        {&Fields::min, 2, ':'},  {&Fields::sec, 2, 0}};

// A number at its fixed place counts when it is not 0 or begins with "0".
bool fixed_number(const char* text, std::size_t len, std::size_t pos, int width, int* value) {
  if (pos + static_cast<std::size_t>(width) > len) return false;
  char digits[8];
  std::memcpy(digits, text + pos, static_cast<std::size_t>(width));
  digits[width] = '\0';
  int v = std::atoi(digits);
  if (v == 0 && digits[0] != '0') return false;
  *value = v;
  return true;
}

// Reads a fixed layout from pos; the fields read before a mismatch stay. True when the seconds
// were reached (then optional hundredths after a point).
template <std::size_t N>
bool read_fixed(const char* text, std::size_t len, std::size_t pos, const FieldSpec (&spec)[N],
                Fields* f) {
  for (const FieldSpec& s : spec) {
    int value;
    if (!fixed_number(text, len, pos, s.width, &value)) return false;
    f->*s.field = value;
    pos += static_cast<std::size_t>(s.width);
    if (s.separator == 0) break;
    if (pos >= len || text[pos] != s.separator) return false;
    ++pos;
  }
  int hundredths;
  if (pos < len && text[pos] == '.' && fixed_number(text, len, pos + 1, 2, &hundredths))
    f->hundredths = hundredths;
  return true;
}

bool read_general(const char* text, Fields* f) {
  unsigned v[7] = {0, 0, 0, 0, 0, 0, 0};
  int n = std::sscanf(text, "%4u %*1[/-] %2u %*1[/-] %2u %2u %*1[:.] %2u%*1[:.] %2u.%2u", &v[0],
                      &v[1], &v[2], &v[3], &v[4], &v[5], &v[6]);
  if (n < 6) return false;
  const char* p = text;
  while (std::isspace(static_cast<unsigned char>(*p))) ++p;
  int year_digits = 0;
  while (year_digits < 4 && std::isdigit(static_cast<unsigned char>(p[year_digits]))) ++year_digits;
  if (year_digits < 4) return false;
  f->year = static_cast<int>(v[0]);
  f->mon = static_cast<int>(v[1]);
  f->day = static_cast<int>(v[2]);
  f->hour = static_cast<int>(v[3]);
  f->min = static_cast<int>(v[4]);
  f->sec = static_cast<int>(v[5]);
  f->hundredths = n >= 7 ? static_cast<int>(v[6]) : 0;
  return true;
}

// The fixed layout announced by the place of the first "/" or "-"; kNoForm when there is none.
int detect_form(const char* text) {
  const char* sep = std::strpbrk(text, "/-");
  if (!sep) return kNoForm;
  switch (sep - text) {
    case 2: return kFormA;
    case 4: return kFormF;
    case 5: return kFormD;
    case 19: return kFormS;
    default: return kGeneral;
  }
}

bool read_form(int form, const char* text, Fields* f) {
  const std::size_t len = std::strlen(text);
  switch (form) {
    case kFormA:
      return read_fixed(text, len, 0, kShortYearSlash, f);
    case kFormF:
      return read_fixed(text, len, 0, kLongYearDash, f);
    case kFormD:
      return len > 2 && text[2] == ':' && read_fixed(text, len, 3, kShortYearSlash, f);
    case kFormS:
      return len > 15 && text[2] == ':' && text[8] == ':' && text[14] == ' ' &&
             read_fixed(text, len, 15, kLongYearSlash, f);
    default:
      return read_general(text, f);
  }
}

// ---------------------------------------------------------------------------------------------
// tcpin

constexpr int kTcpinDebugLevel = 9;
constexpr std::size_t kTcpinTextMax = 99;
constexpr const char* kTcpinTrim = " \t\r\n\"'";

bool is_digit(char c) { return std::isdigit(static_cast<unsigned char>(c)) != 0; }
bool is_space(char c) { return std::isspace(static_cast<unsigned char>(c)) != 0; }

// Leading digits as a number (large values are held at a bound that fails every check).
int read_number(const char*& p) {
  long value = 0;
  for (; is_digit(*p); ++p) value = std::min(value * 10 + (*p - '0'), 999999L);
  return static_cast<int>(value);
}

// A month at places i, i+1 (from 0) is plausible: "0x", "10", "11" or "12".
bool plausible_month(const std::string& d, std::size_t i) {
  char tens = i < d.size() ? d[i] : '\0';
  char units = i + 1 < d.size() ? d[i + 1] : '\0';
  return tens == '0' || (tens == '1' && units >= '0' && units <= '2');
}

// A text of digits only, completed to the agent time.
int tcpin_digits(const std::string& text, char* result) {
  const std::string d = text.substr(0, AGENT_TIME_LEN);
  std::string r;
  const char second = d.size() > 1 ? d[1] : '\0';
  switch (d[0]) {
    case '0':
      if (second != '9' || !plausible_month(d, 3)) return 662;
      r = d;
      break;
    case '1':
      if (second >= '0' && second <= '6' && plausible_month(d, 3))
        r = d;
      else if (second == '9' && plausible_month(d, 4))  // 19YY
        r = "0" + d.substr(2);
      else if (second == '9' && plausible_month(d, 3))
        r = d;
      else
        return 700;
      break;
    case '2':
      if (second == '0' && plausible_month(d, 4))  // 20YY
        r = "1" + d.substr(2);
      else if (second == '0' && plausible_month(d, 2))  // the two-digit year 20
        r = "1" + d;
      else
        return 677;
      break;
    case '7':
    case '8':
    case '9':
      if (!plausible_month(d, 2)) return 709;
      r = "0" + d;
      break;
    default:
      return 709;
  }
  std::memset(result, '0', AGENT_TIME_LEN);
  std::memcpy(result, r.data(), std::min<std::size_t>(r.size(), AGENT_TIME_LEN));
  return 0;
}

// Codes of a date whose second number, the separator after it, or its third number is missing.
struct DateOrder {
  int Fields::*first;
  int Fields::*second;
  int Fields::*third;
  int missing[3];
};
constexpr DateOrder kMonthFirst = {&Fields::mon, &Fields::day, &Fields::year, {551, 552, 554}};
constexpr DateOrder kYearFirst = {&Fields::year, &Fields::mon, &Fields::day, {542, 543, 545}};
constexpr DateOrder kDayFirst = {&Fields::day, &Fields::mon, &Fields::year, {562, 563, 565}};

// A date and a time.
int tcpin_date_time(const char* text, char* result) {
  Fields f;
  const char* p = text;
  const int first = read_number(p);
  while (is_space(*p)) ++p;
  const char sep = *p;
  if (debug_on(kTcpinDebugLevel)) write_log('t', "udt8082", "tcpin:%s %c\n", text, sep);
  const DateOrder* order;
  if (sep == '/')
    order = first <= 12 ? &kMonthFirst : &kYearFirst;
  else if (sep == '-')
    order = &kDayFirst;
  else
    return 570;
  f.*order->first = first;
  ++p;
  if (!is_digit(*p)) return order->missing[0];
  f.*order->second = read_number(p);
  while (is_space(*p)) ++p;
  if (*p != sep) return order->missing[1];
  ++p;
  if (!is_digit(*p)) return order->missing[2];
  f.*order->third = read_number(p);

  while (is_space(*p)) ++p;
  if (*p == '\0') return 574;
  f.sec = 0;
  if (is_digit(*p)) {
    const char* time = p;
    const char* q = p;
    while (is_digit(*q)) ++q;
    const char tsep = *q;
    if (debug_on(kTcpinDebugLevel))  // a time at the end has no separator: shown as a blank
      write_log('t', "udt8081", "tcpin:%s %c.\n", time, tsep ? tsep : ' ');
    if (tsep == '\0' || is_space(tsep)) {
      if (q - p != 6) return 589;  // the last word: HHMMSS
      f.hour = (p[0] - '0') * 10 + (p[1] - '0');
      f.min = (p[2] - '0') * 10 + (p[3] - '0');
      f.sec = (p[4] - '0') * 10 + (p[5] - '0');
    } else if (tsep == ':' || tsep == '.') {
      f.hour = read_number(p);
      ++p;
      if (*p == '\0') return 579;
      if (!is_digit(*p)) return 578;
      f.min = read_number(p);
      if (*p != ':' && *p != '.') return 581;
      ++p;
      f.sec = 0;
      for (int i = 0; i < 2 && is_digit(p[i]); ++i) f.sec = f.sec * 10 + (p[i] - '0');
    } else {
      return 603;
    }
  }  // a last word that does not begin with a digit: midnight

  if (f.mon < 1 || f.mon > 12) return 607;
  if (f.day < 1 || f.day > 31) return 608;
  if (f.hour > 23) return 609;  // a clock hour: 24 to 59 would make a time that never was
  if (f.min > 59) return 610;
  if (f.sec > 59) return 611;
  // Only a two-digit year pivots: 00-49 are 2000-2049; a four-digit year keeps its century.
  int year = f.year;
  if (year > 1900)
    year -= 1900;
  else if (year < 50)
    year += 100;
  if (year < 0 || year > 250) return 619;
  char text16[64];  // room for any int, though every field was range-checked above
  std::snprintf(text16, sizeof text16, "%03d%02d%02d%02d%02d%02d%03d", year, f.mon, f.day,
                f.hour, f.min, f.sec, 0);
  std::memcpy(result, text16, AGENT_TIME_LEN);
  return 0;
}

// str2timet's reading up to the digits; *form_used the layout that read them.
bool read_digits(const char* text, struct tm* out, int* form_used) {
  if (debug_on(kDateDebugLevel))
    write_log('t', "str0002", "str2timet(\"%s\",%p)\n", text ? text : "(null)",
              static_cast<const void*>(out));
  std::memset(out, 0, sizeof *out);
  out->tm_sec = -1;

  Fields f;
  int form = remembered_form.load();
  bool ok = false;
  if (text) {
    if (form != kGeneral && form != kFormA && form != kFormD && form != kFormF && form != kFormS)
      form = detect_form(text);
    if (form != kNoForm) {
      ok = read_form(form, text, &f);
      if (!ok && form != kGeneral) {
        ok = read_general(text, &f);
        form = kGeneral;
      }
    }
  }
  if (!ok) {
    write_log('w', "str0006", "Invalid str2timet: %s\n", text ? text : "(null)");
    std::memset(out, 0, sizeof *out);
    return false;
  }
  int expected = kNoForm;
  remembered_form.compare_exchange_strong(expected, form);

  // Only a two-digit year pivots: 00-69 are 2000-2069, 70-99 are 1970-1999.
  int year = f.year;
  if (year > 1900)
    year -= 1900;
  else if (year < 70)
    year += 100;
  out->tm_year = year;
  out->tm_mon = f.mon - 1;
  out->tm_mday = f.day;
  out->tm_hour = f.hour;
  out->tm_min = f.min;
  out->tm_sec = f.sec + (f.hundredths >= 50 ? 1 : 0);
  out->tm_isdst = -1;
  *form_used = form;
  return true;
}

}  // namespace

bool str2tm(const char* text, struct tm* out) {
  struct tm local {};
  int form = kNoForm;
  return read_digits(text, out ? out : &local, &form);
}

time_t str2timet(const char* text, struct tm* out) {
  struct tm local {};
  if (!out) out = &local;
  int form = kNoForm;
  if (!read_digits(text, out, &form)) return -1;
  time_t result = std::mktime(out);
  if (debug_on(kDateDebugLevel))
    write_log('t', "str0004",
              "str2timet struct tm: form=%d, year=%d, mon=%d, date=%d, hour=%d, min=%d, sec=%d, "
              "weekday(Sun=0)=%d, Julian=%d, %s Time\n",
              form, out->tm_year, out->tm_mon, out->tm_mday, out->tm_hour, out->tm_min,
              out->tm_sec, out->tm_wday, out->tm_yday, out->tm_isdst > 0 ? "Daylight" : "Standard");
  return result;
}

int tcpin(const char* text, int length, char* out) {
  if (!out) return 0;
  std::size_t n = 0;
  if (text) n = length > 0 ? strnlen(text, static_cast<std::size_t>(length)) : std::strlen(text);
  n = std::min(n, kTcpinTextMax);
  std::string s(text ? text : "", n);
  std::size_t first = s.find_first_not_of(kTcpinTrim);
  if (first == std::string::npos) {
    std::memset(out, ' ', AGENT_TIME_LEN);
    return 0;
  }
  s = s.substr(first, s.find_last_not_of(kTcpinTrim) - first + 1);

  if (s.size() == AGENT_TIME_LEN && s.compare(0, 15, "000000000000000") == 0 && s[15] >= '0' &&
      s[15] <= '3') {
    std::memcpy(out, s.data(), AGENT_TIME_LEN);
    return 0;
  }
  char result[AGENT_TIME_LEN];
  const bool digits_only = std::all_of(s.begin(), s.end(), is_digit);
  const int status = digits_only ? tcpin_digits(s, result) : tcpin_date_time(s.c_str(), result);
  if (status != 0) {
    char error[32];
    std::snprintf(error, sizeof error, "DateFmtErr=%d", status);
    str_pad(out, error, AGENT_TIME_LEN);
    return status;
  }
  std::memcpy(out, result, AGENT_TIME_LEN);
  return status;
}

namespace jmb_detail {

void str2timet_forget_form() { remembered_form.store(kNoForm); }
int str2timet_form() { return remembered_form.load(); }

}  // namespace jmb_detail
