// A child of a fetch exit that traces as the family's programs do: it starts its trace
// facility, writes one trace line at the error level and prints one data line.
#include <cstdio>

#include "jut.h"

int main(int argc, char** argv) {
  UTL1_Main(&argc, &argv, "exitprobe");
  TRC1_RECORD(rec, "main");
  if ((TRC1_Sync(&rec) & TRC1_ERROR) != 0) TRC1_Printf(&rec, __LINE__, "probe trace line");
  std::printf("->probe row\n");
  return 0;
}
