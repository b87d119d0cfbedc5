// The 456-byte status image of a cursor record, field by field as a table: offsets, widths
// and kinds, integers little-endian, texts zero-terminated within their width. References
// to other records are shown as 0: they mean nothing to the receiver.
#include <cstring>

#include "curs.h"
#include "curs_fields.h"
#include "record_image.h"

void curs_image(const curs& cursor, unsigned char* out) {
  record_image::write_image(cursor, curs_fields::kImageFields, out, CURS_IMAGE_SIZE);
}

size_t curs_images(unsigned char* out, size_t room) {
  size_t written = 0;
  for (const curs* c = cursor_list; c != nullptr; c = c->next) {
    if (room - written < CURS_IMAGE_SIZE) break;
    curs_image(*c, out + written);
    written += CURS_IMAGE_SIZE;
  }
  return written;
}
