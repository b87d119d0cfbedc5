// Blocks of formatted send rows handed to the answer builder, and the registrations that say
// which blocks are live.
#pragma once

#include <cstdint>

// The header of a block; count × row_size bytes of rows follow it.
struct row_block {
  int32_t status;  // 0 while rows remain, 100 at the end
  int32_t count;
  int32_t row_size;
  int32_t started;
  char* current;
  char* end;
};

inline char* block_rows(row_block* block) { return reinterpret_cast<char*>(block + 1); }

// Registers the block: the block, or null after freeing it when no registration could be made.
row_block* register_row_block(row_block* block);
// 0 while a row remains (the first call stays on the first row), else 100; 100 at once for a
// block that is not registered.
int next_block_row(row_block* block);
// Frees a registered block with its registration; leaves any other alone. Null.
row_block* release_row_block(row_block* block);
