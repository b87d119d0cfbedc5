// The registrations of live row blocks: the answer builder only walks and frees blocks that
// are registered, so a stale or foreign pointer is never advanced or freed.
#include "row_block.h"

#include "jmbutil.h"

namespace {

struct block_registration {
  block_registration* next;
  row_block* block;
};

block_registration* g_registrations = nullptr;

block_registration** find_registration(const row_block* block) {
  for (block_registration** r = &g_registrations; *r != nullptr; r = &(*r)->next)
    if ((*r)->block == block) return r;
  return nullptr;
}

}  // namespace

row_block* register_row_block(row_block* block) {
  auto* node = static_cast<block_registration*>(MEM_ALLOC(sizeof(block_registration)));
  if (node == nullptr) {
    MEM_FREE(block);
    return nullptr;
  }
  node->block = block;
  node->next = g_registrations;
  g_registrations = node;
  return block;
}

int next_block_row(row_block* block) {
  if (block == nullptr) return 100;
  if (find_registration(block) == nullptr) {
    block->status = 100;
    return 100;
  }
  if (block->current >= block->end) {
    block->started = 1;
    block->status = 100;
    return 100;
  }
  if (block->count == 0) {
    block->status = 100;
    return 100;
  }
  if (block->started == 0) {
    block->started = 1;
    return block->status;
  }
  block->current += block->row_size;
  if (block->current < block->end) return block->status;
  block->status = 100;
  return 100;
}

row_block* release_row_block(row_block* block) {
  block_registration** r = find_registration(block);
  if (r == nullptr) return nullptr;
  block_registration* node = *r;
  *r = node->next;
  MEM_FREE(node);
  MEM_FREE(block);
  return nullptr;
}
