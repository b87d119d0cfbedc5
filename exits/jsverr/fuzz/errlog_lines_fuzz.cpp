// libFuzzer target: the input as an error log, 8-bit and UTF-16 (with a byte-order mark),
// scanned as jsverr scans it (the input also as the logs before it); and as one line through the
// line readers.
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>

#include "errlog_scan.h"
#include "jmbutil.h"

namespace {

std::string g_dir;

void write_bytes(const std::string& path, const std::string& bytes) {
  FILE* f = fopen(path.c_str(), "wb");
  if (!f) abort();
  fwrite(bytes.data(), 1, bytes.size(), f);
  fclose(f);
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  // A directory of the run's own in TMPDIR, removed when the run ends by exit (scripts/fuzz.sh
  // removes its TMPDIR after a run that ended otherwise).
  const char* base = getenv("TMPDIR");
  std::string dir = std::string(base && *base ? base : "/tmp") + "/errlog-fuzz-XXXXXX";
  if (!mkdtemp(dir.data())) abort();
  g_dir = dir;
  atexit([] {
    std::error_code ec;
    std::filesystem::remove_all(g_dir, ec);
  });
  setenv("JMB_RUN_DIR", dir.c_str(), 1);
  setenv("TZ", "UTC", 1);
  // Message lines are not what is looked at here.
  if (!freopen("/dev/null", "w", stdout)) abort();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string text(reinterpret_cast<const char*>(data), size);
  errscan::read_error_line(text);
  errscan::severity_of(text, size % 64);
  errscan::process_digits(text);
  struct tm tm;
  errscan::line_digits(text, &tm);

  errscan::ScanInput input;
  input.path = g_dir + "/errorlog";
  // Now and then a part of odd length that begins inside the input.
  input.max_read = size % 3 == 1 ? static_cast<int64_t>(size / 2) | 1 : 1 << 16;
  input.window = static_cast<int>(size % 5) - 2;
  input.version = size % 2 ? 16 : 6;
  std::string utf16 = "\xFF\xFE";
  for (char c : text) utf16 += std::string(1, c) + '\0';
  for (const std::string* bytes : {&text, &utf16}) {
    // The input is also each of the two logs before, whose last error line's message may open
    // the next one.
    write_bytes(input.path + ".2", *bytes);
    write_bytes(input.path + ".1", *bytes);
    write_bytes(input.path, *bytes);
    FILE* out = fopen("/dev/null", "w");
    errscan::scan_error_log(input, out);
    fclose(out);
  }
  return 0;
}
