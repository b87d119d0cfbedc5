// Large blocks that the allocation wrapper keeps when they are released and hands out again:
// the rule of what is kept, and a seam for tests.
#pragma once

#include <cstddef>
#include <cstdint>

// Blocks of at least this many bytes are kept when released.
constexpr size_t MEM_KEEP_FROM = size_t{1} << 20;
// At most this many are kept; a further one pushes out the one released longest ago.
constexpr int MEM_KEEP_BLOCKS = 2;
// A new large block gets this fraction of its size as room to spare (1/8), so that an answer
// that grows a little from one request to the next still fits the block of the last one.
constexpr size_t MEM_KEEP_SPARE_DIVISOR = 8;

namespace detail {
// Seam for tests: how many times a kept block was handed out again, since the start.
uint64_t mem_reused_blocks();
// Seam for tests: releases every kept block.
void mem_drop_kept();
}  // namespace detail
