// The printout of a counter type: the name the performance data format gives the type, and
// the type's fields decoded one by one. The field values are those of the published format.
#include <cstdio>
#include <string>

#include "jmbntreg.h"

namespace {

struct Named {
  DWORD value;
  const char* name;
};

// The counter types that have a name of their own; type 0 is the raw hexadecimal count.
constexpr Named kTypes[] = {
    {0x00000000, "PERF_COUNTER_RAWCOUNT_HEX"},
    {0x00000100, "PERF_COUNTER_LARGE_RAWCOUNT_HEX"},
    {0x00000B00, "PERF_COUNTER_TEXT"},
    {0x00010000, "PERF_COUNTER_RAWCOUNT"},
    {0x00010100, "PERF_COUNTER_LARGE_RAWCOUNT"},
    {0x00410400, "PERF_SAMPLE_COUNTER"},
    {0x00450400, "PERF_COUNTER_QUEUELEN_TYPE"},
    {0x10410400, "PERF_COUNTER_COUNTER"},
    {0x10410500, "PERF_COUNTER_BULK_COUNT"},
    {0x20020400, "PERF_RAW_FRACTION"},
    {0x20410500, "PERF_COUNTER_TIMER"},
    {0x20510500, "PERF_100NSEC_TIMER"},
    {0x20C20400, "PERF_SAMPLE_FRACTION"},
    {0x21410500, "PERF_COUNTER_TIMER_INV"},
    {0x21510500, "PERF_100NSEC_TIMER_INV"},
    {0x22410500, "PERF_COUNTER_MULTI_TIMER"},
    {0x22510500, "PERF_100NSEC_MULTI_TIMER"},
    {0x23410500, "PERF_COUNTER_MULTI_TIMER_INV"},
    {0x23510500, "PERF_100NSEC_MULTI_TIMER_INV"},
    {0x30020400, "PERF_AVERAGE_TIMER"},
    {0x30240500, "PERF_ELAPSED_TIME"},
    {0x40000200, "PERF_COUNTER_NODATA"},
    {0x40020500, "PERF_AVERAGE_BULK"},
    {0x40030401, "PERF_SAMPLE_BASE"},
    {0x40030402, "PERF_AVERAGE_BASE"},
    {0x40030403, "PERF_RAW_BASE"},
    {0x42030500, "PERF_COUNTER_MULTI_BASE"},
    {0x80000000, "PERF_COUNTER_HISTOGRAM_TYPE"},
};

// The fields of a type: where each lies and the names of its values.
constexpr DWORD kSizeMask = 0x00000300;
constexpr DWORD kTypeMask = 0x00000C00;
constexpr DWORD kSubtypeMask = 0x000F0000;
constexpr DWORD kDisplayMask = 0xF0000000;

constexpr DWORD kTypeNumber = 0x00000000;
constexpr DWORD kTypeCounter = 0x00000400;
constexpr DWORD kTypeText = 0x00000800;

constexpr Named kSizes[] = {
    {0x00000000, "PERF_SIZE_DWORD"},
    {0x00000100, "PERF_SIZE_LARGE"},
    {0x00000200, "PERF_SIZE_ZERO"},
    {0x00000300, "PERF_SIZE_VARIABLE_LEN"},
};
constexpr Named kKinds[] = {
    {kTypeNumber, "PERF_TYPE_NUMBER"},
    {kTypeCounter, "PERF_TYPE_COUNTER"},
    {kTypeText, "PERF_TYPE_TEXT"},
    {0x00000C00, "PERF_TYPE_ZERO"},
};
constexpr Named kNumberSubtypes[] = {
    {0x00000000, "PERF_NUMBER_HEX"},
    {0x00010000, "PERF_NUMBER_DECIMAL"},
    {0x00020000, "PERF_NUMBER_DEC_1000"},
};
constexpr Named kCounterSubtypes[] = {
    {0x00000000, "PERF_COUNTER_VALUE"},     {0x00010000, "PERF_COUNTER_RATE"},
    {0x00020000, "PERF_COUNTER_FRACTION"},  {0x00030000, "PERF_COUNTER_BASE"},
    {0x00040000, "PERF_COUNTER_ELAPSED"},   {0x00050000, "PERF_COUNTER_QUEUELEN"},
    {0x00060000, "PERF_COUNTER_HISTOGRAM"},
};
constexpr Named kTextSubtypes[] = {
    {0x00000000, "PERF_TEXT_UNICODE"},
    {0x00010000, "PERF_TEXT_ASCII"},
};
// Bits of a counter's timer, written after its subtype.
constexpr Named kTimerBits[] = {
    {0x00100000, "PERF_TIMER_100NS"},
    {0x00200000, "PERF_OBJECT_TIMER"},
};
constexpr Named kFlags[] = {
    {0x00400000, "PERF_DELTA_COUNTER"},
    {0x00800000, "PERF_DELTA_BASE"},
    {0x01000000, "PERF_INVERSE_COUNTER"},
    {0x02000000, "PERF_MULTI_COUNTER"},
};
constexpr Named kDisplays[] = {
    {0x00000000, "PERF_DISPLAY_NO_SUFFIX"}, {0x10000000, "PERF_DISPLAY_PER_SEC"},
    {0x20000000, "PERF_DISPLAY_PERCENT"},   {0x30000000, "PERF_DISPLAY_SECONDS"},
    {0x40000000, "PERF_DISPLAY_NOSHOW"},
};

template <size_t N>
const char* name_of(const Named (&table)[N], DWORD value) {
  for (const Named& n : table) {
    if (n.value == value) return n.name;
  }
  return nullptr;
}

class Fields {
 public:
  void Add(const char* name) {
    if (name == nullptr) return;
    if (!text_.empty()) text_ += " | ";
    text_ += name;
  }
  const std::string& text() const { return text_; }

 private:
  std::string text_;
};

}  // namespace

void print_counter_type(DWORD type) {
  const char* name = name_of(kTypes, type);
  printf("   %s\n", name != nullptr ? name : "");
  Fields f;
  f.Add(name_of(kSizes, type & kSizeMask));
  DWORD kind = type & kTypeMask;
  DWORD subtype = type & kSubtypeMask;
  f.Add(name_of(kKinds, kind));
  if (kind == kTypeNumber) {
    f.Add(name_of(kNumberSubtypes, subtype));
  } else if (kind == kTypeCounter) {
    f.Add(name_of(kCounterSubtypes, subtype));
    for (const Named& bit : kTimerBits) {
      if (type & bit.value) f.Add(bit.name);
    }
  } else if (kind == kTypeText) {
    f.Add(name_of(kTextSubtypes, subtype));
  }
  for (const Named& flag : kFlags) {
    if (type & flag.value) f.Add(flag.name);
  }
  f.Add(name_of(kDisplays, type & kDisplayMask));
  printf("   (%s)\n", f.text().c_str());
}
