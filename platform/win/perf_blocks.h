// The structures of a performance data block as the performance data hand them out: a data
// block header, then objects, each with its counter definitions and either one counter block
// or its instances (each followed by its own counter block). Fields are fixed-width and
// little-endian; structures inside a block need not be aligned, so readers copy them out.
#pragma once

#include <bit>
#include <cstddef>
#include <cstdint>

#include "wintypes.h"

static_assert(std::endian::native == std::endian::little,
              "performance data blocks are little-endian; this build reads them in place");

// NumInstances of an object that has no instances.
constexpr int32_t PERF_NO_INSTANCES = -1;

struct PERF_DATA_BLOCK {
  char16_t Signature[4];  // "PERF"
  uint32_t LittleEndian;
  uint32_t Version;
  uint32_t Revision;
  uint32_t TotalByteLength;
  uint32_t HeaderLength;
  uint32_t NumObjectTypes;
  int32_t DefaultObject;
  uint16_t SystemTime[8];
  int64_t PerfTime;
  int64_t PerfFreq;
  int64_t PerfTime100nSec;
  uint32_t SystemNameLength;
  uint32_t SystemNameOffset;
};

struct PERF_OBJECT_TYPE {
  uint32_t TotalByteLength;
  uint32_t DefinitionLength;
  uint32_t HeaderLength;
  uint32_t ObjectNameTitleIndex;
  uint32_t ObjectNameTitle;
  uint32_t ObjectHelpTitleIndex;
  uint32_t ObjectHelpTitle;
  uint32_t DetailLevel;
  uint32_t NumCounters;
  int32_t DefaultCounter;
  int32_t NumInstances;
  uint32_t CodePage;
  int64_t PerfTime;
  int64_t PerfFreq;
};

struct PERF_COUNTER_DEFINITION {
  uint32_t ByteLength;
  uint32_t CounterNameTitleIndex;
  uint32_t CounterNameTitle;
  uint32_t CounterHelpTitleIndex;
  uint32_t CounterHelpTitle;
  int32_t DefaultScale;
  uint32_t DetailLevel;
  uint32_t CounterType;
  uint32_t CounterSize;
  uint32_t CounterOffset;
};

struct PERF_INSTANCE_DEFINITION {
  uint32_t ByteLength;
  uint32_t ParentObjectTitleIndex;
  uint32_t ParentObjectInstance;
  int32_t UniqueID;
  uint32_t NameOffset;  // from the instance's start; the name is UTF-16 with a terminator
  uint32_t NameLength;  // in bytes, terminator included
};

struct PERF_COUNTER_BLOCK {
  uint32_t ByteLength;
};

static_assert(sizeof(PERF_DATA_BLOCK) == 88 && offsetof(PERF_DATA_BLOCK, PerfTime) == 56 &&
              offsetof(PERF_DATA_BLOCK, SystemNameOffset) == 84);
static_assert(sizeof(PERF_OBJECT_TYPE) == 64 && offsetof(PERF_OBJECT_TYPE, NumInstances) == 40);
static_assert(sizeof(PERF_COUNTER_DEFINITION) == 40 &&
              offsetof(PERF_COUNTER_DEFINITION, CounterOffset) == 36);
static_assert(sizeof(PERF_INSTANCE_DEFINITION) == 24);
static_assert(sizeof(PERF_COUNTER_BLOCK) == 4);
