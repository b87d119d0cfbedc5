// The 1232-byte image of a process record, field by field as a table: offsets and widths,
// integers little-endian, texts zero-terminated within their width. The password is never
// shown, and references to other records (lists, the connection) are 0: they mean nothing to
// the receiver.
#include <algorithm>
#include <cstring>

#include "distrib.h"
#include "record_image.h"

namespace {

using record_image::integer;
using record_image::integers;

// Copies at most width - 1 characters and writes no terminator itself: the field has to be zero
// already, which leaves at least one zero after the text. A text of 30 characters in a field of
// width 25 is cut to 24.
void put_text(unsigned char* out, int width, const char* text, int pad_to = 0) {
  size_t n = strnlen(text, static_cast<size_t>(width - 1));
  std::memcpy(out, text, n);
  // Padding starts behind the text and stops at pad_to: with pad_to 8, a text of 5 characters gets
  // 3 blanks and one of 8 or more gets none. pad_to has to stay below the width to keep the final
  // zero.
  for (size_t i = n; i < static_cast<size_t>(pad_to); ++i) out[i] = ' ';
}

using FieldWriter = void (*)(const distrib&, unsigned char* out, int width);

// Member is fixed at compile time, so each instance fits the plain function pointer FieldWriter.
template <auto Member>
void text(const distrib& d, unsigned char* out, int width) {
  put_text(out, width, d.*Member);
}
void logon_id(const distrib& d, unsigned char* out, int width) {
  put_text(out, width, d.login.user);
}
// Shorter than 8 characters, the server id shows blank-padded to 8.
void server_id(const distrib& d, unsigned char* out, int width) {
  put_text(out, width, d.login.server, 8);
}

struct ImageField {
  int offset;
  int width;
  const char* name;
  FieldWriter put;  // null: zeros
};

// Each offset is the offset plus the width of the entry before (6 + 25 = 31), so changing a width
// moves the later fields. Entries with an empty name fill the stretches between fields with zeros.
constexpr ImageField kImageFields[] = {
    {0, 4, "next", nullptr},
    {4, 2, "type", integer<&distrib::type>},
    {6, 25, "distrib_name", text<&distrib::distrib_name>},
    {31, 256, "logon_id", logon_id},
    {287, 100, "password", nullptr},
    {387, 256, "server_id", server_id},
    {643, 13, "", nullptr},
    {656, 4, "saturday_windows", nullptr},
    {660, 4, "sunday_windows", nullptr},
    {664, 4, "mon_fri_windows", nullptr},
    {668, 4, "time_offset", integer<&distrib::time_offset>},
    {672, 400, "holidays", integers<&distrib::holidays, HOLIDAY_SLOTS>},
    {1072, 4, "interval", integer<&distrib::interval>},
    {1076, 1, "hold", integer<&distrib::hold>},
    {1077, 1, "continuous", integer<&distrib::continuous>},
    {1078, 102, "classes", integers<&distrib::classes, CLASS_COUNT>},
    {1180, 4, "window_start", integer<&distrib::window_start>},
    {1184, 4, "window_end", integer<&distrib::window_end>},
    {1188, 4, "next_time", integer<&distrib::next_time>},
    {1192, 5, "last_status", text<&distrib::last_status>},
    {1197, 15, "last_run", text<&distrib::last_run>},
    {1212, 2, "state", integer<&distrib::state>},
    {1214, 2, "send_false", integer<&distrib::send_false>},
    {1216, 8, "", nullptr},
    {1224, 4, "connection", nullptr},
    {1228, 4, "", nullptr},
};

static_assert(record_image::fields_tile(kImageFields, static_cast<int>(DISTRIB_IMAGE_SIZE)),
              "the image fields tile the 1232 bytes");

}  // namespace

void distrib_image(const distrib& process, unsigned char* out) {
  record_image::write_image(process, kImageFields, out, DISTRIB_IMAGE_SIZE);
}

size_t distrib_images(unsigned char* out, size_t room) {
  size_t written = 0;
  // Only whole images are written: room for 3000 bytes takes two, 2464 bytes, and the 536 left end
  // the walk. The subtraction cannot wrap, since written grows only after its room was tested.
  for (const distrib* d = distrib_anchor; d != nullptr && room - written >= DISTRIB_IMAGE_SIZE;
       d = d->next) {
    distrib_image(*d, out + written);
    written += DISTRIB_IMAGE_SIZE;
  }
  return written;
}
