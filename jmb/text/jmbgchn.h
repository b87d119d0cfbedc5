// Generic chain: a doubly linked list whose nodes the caller supplies (usually embedded in its
// own records). The chain never allocates or frees; it only rewrites links and the count.
#pragma once

#include <cstdint>

struct GchainNode {
  GchainNode* next;
  GchainNode* prior;
  void* data;  // may be empty
};

// First and last node and the number of nodes linked through this anchor. Beyond either end
// of the chain the anchor stands in as the neighbour; it is never stored in a node's links.
struct GchainAnchor {
  GchainNode* first;
  GchainNode* last;
  int32_t count;
};

// Routines that reach a node answer with its data pointer, or with the node itself when its
// data pointer is empty, so a caller that stores its record's address as the data gets the
// record back.

void* gchainFirst(const GchainAnchor* anchor);
void* gchainLast(const GchainAnchor* anchor);
// Empty at the end of the chain or for an empty node.
void* gchainNext(const GchainNode* node);
void* gchainPrior(const GchainNode* node);
// The n-th node itself, counting from 1 (n of 1 or less: the first), when it exists and
// carries data; otherwise empty.
GchainNode* gchainNth(const GchainAnchor* anchor, int n);

// Link node (carrying data) after prior, or after the last node when prior is empty. Empty
// anchor or node: nothing changes and the result is empty.
void* gchainLinkAfter(GchainAnchor* anchor, GchainNode* prior, GchainNode* node, void* data);
// Link node (carrying data) before next, or before the first node when next is empty.
void* gchainLinkBefore(GchainAnchor* anchor, GchainNode* next, GchainNode* node, void* data);
void* gchainAddFirst(GchainAnchor* anchor, GchainNode* node, void* data);
void* gchainAddLast(GchainAnchor* anchor, GchainNode* node, void* data);

// Unlinks node; with an anchor the count drops by one (without one only the neighbours are
// relinked). Answers, by direction letter in any case: 'a'/'n' the node that followed,
// 'b'/'p' the node that preceded, any other letter the node itself (empty for no neighbour).
void* gchainUnlink(GchainAnchor* anchor, GchainNode* node, char direction);
