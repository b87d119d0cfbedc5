// The memory statement reader.
#include "ssm.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "jmbutil.h"
#include "os_figures.h"
#include "process_times.h"
#include "win32_errors.h"

namespace osssm {

namespace {

constexpr size_t kBlockSize = 8192;
constexpr size_t kHexDefault = 1024;

void print_statement(const unsigned char* block, bool statement, size_t size) {
  if (verbose_switch) write_log('t', "ssm0014", "statement=%d\n", statement ? 1 : 0);
  if (!statement) {
    hex_dump(nullptr, block, static_cast<int>(size));
    return;
  }
  std::vector<std::string> chunks = osfig::statement_chunks(block, size);
  if (verbose_switch) {
    size_t total = 0;
    for (const auto& c : chunks) total += c.size();
    write_log('i', "ssm0019", "length=%d\n", static_cast<int>(total));
  }
  int number = 0;
  for (const auto& chunk : chunks) printf("%2.2d \"%s\"\n", ++number, chunk.c_str());
}

}  // namespace

int ssm_main(int argc, char** argv) {
  auto* block = static_cast<unsigned char*>(mem_alloc(kBlockSize, __FILE__, __LINE__, "DEFAULT_SIZE"));
  if (!block) return 12;
  memset(block, 0, kBlockSize);
  auto fail = [&](int rc) {
    mem_free(block, __FILE__, __LINE__, "buf");
    return rc;
  };
  if (argc < 4) {
    write_log('s', "ssm0001", "Invalid Number of Parameters\n");
    write_log('s', "ssm0001", "Usage:jmbos ssm pid address [-s | -h nnn] [-d]\n");
    return fail(12);
  }
  bool statement = true;
  size_t size = kBlockSize;
  if (argc > 4 && (strcmp(argv[4], "-h") == 0 || strcmp(argv[4], "-H") == 0)) {
    statement = false;
    size = kHexDefault;
    uint64_t value = 0;
    // A size word that is not a whole number of at least 1 keeps the default.
    if (argc > 5 && osfig::number_word(argv[5], &value) && value >= 1) size = value;
    if (size > kBlockSize) size = kBlockSize;
  }
  for (int i = 0; i < argc; ++i)
    if (strcmp(argv[i], "-d") == 0 || strcmp(argv[i], "-D") == 0) verbose_switch = 1;
  if (verbose_switch)
    for (int i = 0; i < argc; ++i) write_log('i', "ssm0000", "argv[%d]=%s\n", i, argv[i]);
  DWORD pid = static_cast<DWORD>(strtoul(argv[2], nullptr, 10));
  PROCESS_HANDLE process = nullptr;
  LONG rc = OpenProcess(PROCESS_VM_READ, 1, pid, &process);
  if (rc != ERROR_SUCCESS) {
    write_log('s', "ssm0001", "Error in OpenProcess %d %s\n", static_cast<int>(rc), win::error_text(rc));
    return fail(12);
  }
  std::string address_word = argv[3];
  if (address_word.empty() || address_word[0] == '-' ||
      address_word.find("null") != std::string::npos) {
    CloseHandle(process);
    return fail(20);
  }
  uint64_t address = strtoull(address_word.c_str(), nullptr, 0);
  rc = ReadProcessMemory(process, address, block, size, nullptr);
  if (rc != ERROR_SUCCESS) {
    write_log('s', "ssm0002", "Error in ReadProcessMemory %d %s\n", static_cast<int>(rc),
              win::error_text(rc));
    CloseHandle(process);
    return fail(12);
  }
  print_statement(block, statement, size);
  CloseHandle(process);
  mem_free(block, __FILE__, __LINE__, "buf");
  return 0;
}

}  // namespace osssm
