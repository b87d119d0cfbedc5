// Walking a data block: objects, counter definitions, instances and counter values. A block
// comes from outside, so every offset and length is checked against the structure that holds
// it before anything is read there; whatever does not fit is "not found".
#include <cinttypes>
#include <cstdio>
#include <cstring>

#include "ntreg_internal.h"

namespace {

// Dumps of the structures the walkers return, at debug level 5 above 1.
bool dumping() { return debug_levels[5] > 1; }

template <class Head>
void dump(const char* what, const PerfRef<Head>& ref, DWORD index) {
  if (!dumping() || !ref) return;
  NTREG_LOG("t", ntreg::kReaderId, what, static_cast<const void*>(ref.at),
            static_cast<unsigned long>(index));
  hex_dump(ntreg::kReaderId, ref.at, static_cast<int>(sizeof(Head)));
}

// The structure at `at` when its fixed part and the length it claims lie within `room`.
template <class Head>
PerfRef<Head> place(const BYTE* at, DWORD room) {
  PerfRef<Head> ref;
  if (at == nullptr || room < sizeof(Head)) return ref;
  memcpy(&ref.head, at, sizeof(Head));
  ref.at = at;
  ref.room = room;
  return ref;
}

PerfObjectRef object_at(const BYTE* at, DWORD room) {
  PerfObjectRef o = place<PERF_OBJECT_TYPE>(at, room);
  const PERF_OBJECT_TYPE& h = o.head;
  if (o && sizeof(PERF_OBJECT_TYPE) <= h.HeaderLength && h.HeaderLength <= h.DefinitionLength &&
      h.DefinitionLength <= h.TotalByteLength && h.TotalByteLength <= room) {
    return o;
  }
  return {};
}

PerfCounterRef counter_at(const BYTE* at, DWORD room) {
  PerfCounterRef c = place<PERF_COUNTER_DEFINITION>(at, room);
  if (c && sizeof(PERF_COUNTER_DEFINITION) <= c.head.ByteLength && c.head.ByteLength <= room) {
    return c;
  }
  return {};
}

// The length of the counter block at `at`, or 0 when it does not fit in room.
DWORD counter_block_length(const BYTE* at, DWORD room) {
  if (room < sizeof(PERF_COUNTER_BLOCK)) return 0;
  PERF_COUNTER_BLOCK b;
  memcpy(&b, at, sizeof b);
  return b.ByteLength >= sizeof b && b.ByteLength <= room ? b.ByteLength : 0;
}

// An instance fits when its definition, its name and the counter block behind it do.
PerfInstanceRef instance_at(const BYTE* at, DWORD room) {
  PerfInstanceRef i = place<PERF_INSTANCE_DEFINITION>(at, room);
  const PERF_INSTANCE_DEFINITION& h = i.head;
  if (!i || h.ByteLength < sizeof h || h.ByteLength > room) return {};
  if (h.NameOffset < sizeof h || h.NameOffset > h.ByteLength ||
      h.NameLength > h.ByteLength - h.NameOffset) {
    return {};
  }
  if (counter_block_length(at + h.ByteLength, room - h.ByteLength) == 0) return {};
  return i;
}

// Width and value of a counter inside a counter block of `length` bytes at `block`.
bool read_value(const PerfCounterRef& c, const BYTE* block, DWORD length, int64_t* out) {
  DWORD size = c.head.CounterSize;
  DWORD width = size == 8 ? 8 : size == 2 ? 2 : 4;
  DWORD offset = c.head.CounterOffset;
  if (offset > length || width > length - offset) return false;
  if (width == 8) {
    int64_t v;
    memcpy(&v, block + offset, 8);
    *out = v;
  } else if (width == 2) {
    int16_t v;
    memcpy(&v, block + offset, 2);
    *out = v;
  } else {
    int32_t v;
    memcpy(&v, block + offset, 4);
    *out = v;
  }
  return true;
}

bool object_value(const PerfCounterRef& c, const PerfObjectRef& o, int64_t* out) {
  const BYTE* block = o.at + o.head.DefinitionLength;
  DWORD room = o.head.TotalByteLength - o.head.DefinitionLength;
  DWORD length = counter_block_length(block, room);
  return length != 0 && read_value(c, block, length, out);
}

bool instance_value(const PerfCounterRef& c, const PerfInstanceRef& i, int64_t* out) {
  const BYTE* block = i.at + i.head.ByteLength;
  DWORD length = counter_block_length(block, i.room - i.head.ByteLength);
  return length != 0 && read_value(c, block, length, out);
}

}  // namespace

PerfBlockRef perf_block(const BYTE* data, DWORD length) {
  PerfBlockRef b = place<PERF_DATA_BLOCK>(data, length);
  // A block claims no more than it was given.
  if (b && b.head.TotalByteLength < b.room) b.room = b.head.TotalByteLength;
  if (!b || b.room < sizeof(PERF_DATA_BLOCK)) return {};
  return b;
}

PerfObjectRef FirstObject(const PerfBlockRef& block) {
  if (!block || block.head.HeaderLength > block.room) return {};
  PerfObjectRef o = object_at(block.at + block.head.HeaderLength,
                              block.room - block.head.HeaderLength);
  dump("FirstObject: Dump of _PERF_OBJECT_TYPE (%p) ti=%lu", o, o.head.ObjectNameTitleIndex);
  return o;
}

PerfObjectRef NextObject(const PerfObjectRef& object) {
  if (!object) return {};
  PerfObjectRef o = object_at(object.at + object.head.TotalByteLength,
                              object.room - object.head.TotalByteLength);
  dump("NextObject: Dump of _PERF_OBJECT_TYPE (%p) ti=%lu", o, o.head.ObjectNameTitleIndex);
  return o;
}

PerfObjectRef FindObject(DWORD index, const PerfBlockRef& block) {
  if (dumping()) {
    NTREG_LOG("t", ntreg::kReaderId, "FindObject: find index=%lu", static_cast<unsigned long>(index));
  }
  if (!block || block.head.NumObjectTypes == 0) return {};
  PerfObjectRef o = FirstObject(block);
  // Each object takes at least its header, so the walk ends inside the block whatever the
  // count says.
  for (DWORD n = 0; o && n < block.head.NumObjectTypes; ++n) {
    if (o.head.ObjectNameTitleIndex == index) return o;
    o = NextObject(o);
  }
  return {};
}

PerfCounterRef FirstCounter(const PerfObjectRef& object) {
  if (!object) return {};
  PerfCounterRef c = counter_at(object.at + object.head.HeaderLength,
                                object.head.DefinitionLength - object.head.HeaderLength);
  dump("FirstCounter: Dump of _PERF_COUNTER_DEFINITION (%p) ti=%lu", c,
       c.head.CounterNameTitleIndex);
  return c;
}

PerfCounterRef NextCounter(const PerfCounterRef& counter) {
  if (!counter) return {};
  PerfCounterRef c = counter_at(counter.at + counter.head.ByteLength,
                                counter.room - counter.head.ByteLength);
  dump("NextCounter: Dump of _PERF_COUNTER_DEFINITION (%p) ti=%lu", c,
       c.head.CounterNameTitleIndex);
  return c;
}

PerfCounterRef FindCounter(const PerfObjectRef& object, DWORD index) {
  if (!object) return {};
  PerfCounterRef c = FirstCounter(object);
  for (DWORD n = 0; c && n < object.head.NumCounters; ++n) {
    if (c.head.CounterNameTitleIndex == index) return c;
    c = NextCounter(c);
  }
  return {};
}

PerfInstanceRef FirstInstance(const PerfObjectRef& object) {
  if (!object || object.head.NumInstances <= 0) return {};
  return instance_at(object.at + object.head.DefinitionLength,
                     object.head.TotalByteLength - object.head.DefinitionLength);
}

PerfInstanceRef NextInstance(const PerfInstanceRef& instance) {
  if (!instance) return {};
  DWORD block = counter_block_length(instance.at + instance.head.ByteLength,
                                     instance.room - instance.head.ByteLength);
  DWORD used = instance.head.ByteLength + block;
  return instance_at(instance.at + used, instance.room - used);
}

std::u16string instance_name(const PerfInstanceRef& instance) {
  std::u16string name;
  if (!instance) return name;
  const BYTE* at = instance.at + instance.head.NameOffset;
  for (DWORD k = 0; k + 1 < instance.head.NameLength; k += 2) {
    char16_t c;
    memcpy(&c, at + k, sizeof c);
    if (c == u'\0') break;
    name += c;
  }
  return name;
}

int64_t counter_value(const PerfCounterRef& counter, const PerfObjectRef& object) {
  if (!counter || !object) return 0;
  int64_t v = 0;
  return object_value(counter, object, &v) ? v : NTREG_NO_VALUE;
}

int64_t format_counter_value(const PerfCounterRef& counter, const PerfInstanceRef& instance,
                             const PerfObjectRef& object, char16_t* out, size_t out_size) {
  int64_t v = 0;
  bool found = true;
  if (counter && instance) {
    found = instance_value(counter, instance, &v);
  } else if (counter && object) {
    found = object_value(counter, object, &v);
  }
  if (!found) v = NTREG_NO_VALUE;
  char text[24];
  // The value is already sign-extended from its width, so one form prints every width.
  snprintf(text, sizeof text, "%" PRId64, v);
  size_t i = 0;
  for (; out != nullptr && i + 1 < out_size && text[i] != '\0'; ++i) out[i] = text[i];
  if (out != nullptr && out_size > 0) out[i] = u'\0';
  return v;
}
