// Generic chain: linking and unlinking caller-supplied nodes.
#include "jmbgchn.h"

#include <cctype>
#include <cstdint>

#include "jmbutil.h"

namespace {

constexpr int kChainDebugLevel = 9;

using Link = GchainNode* GchainNode::*;

// A link field of a position in the chain; an empty node means the anchor, whose first is
// the "next" before the first node and whose last is the "prior" after the last node.
GchainNode*& link_of(GchainAnchor* anchor, GchainNode* node, Link link) {
  if (node) return node->*link;
  return link == &GchainNode::next ? anchor->first : anchor->last;
}

// Links node beside base: outward is the link from base toward the new node ("next" to link
// after base, "prior" to link before it), inward the opposite one.
void link_beside(GchainAnchor* anchor, GchainNode* base, GchainNode* node, Link outward,
                 Link inward) {
  node->*outward = link_of(anchor, base, outward);
  link_of(anchor, base, outward) = node;
  GchainNode* beyond = node->*outward;
  node->*inward = link_of(anchor, beyond, inward);
  link_of(anchor, beyond, inward) = node;
  ++anchor->count;
}

void* answer(const GchainNode* node) {
  if (!node) return nullptr;
  return node->data ? node->data : const_cast<GchainNode*>(node);
}

// Addresses are traced by their low 32 bits, as the allocation reports show them.
unsigned low32(const void* p) { return static_cast<unsigned>(reinterpret_cast<uintptr_t>(p)); }

void trace_link(const char* id, const char* what, const GchainAnchor* anchor,
                const GchainNode* node, const GchainNode* prior, const GchainNode* next) {
  if (!debug_on(kChainDebugLevel)) return;
  if (what[0] == 'n')
    write_log('t', id, "anchor=%x, new=%x, prior=%x, next=%x.\n", low32(anchor), low32(node),
              low32(prior), low32(next));
  else
    write_log('t', id, "anchor=%x, old=%x, prior=%x, next=%x.\n", low32(anchor), low32(node),
              low32(prior), low32(next));
}

}  // namespace

void* gchainFirst(const GchainAnchor* anchor) { return anchor ? answer(anchor->first) : nullptr; }

void* gchainLast(const GchainAnchor* anchor) { return anchor ? answer(anchor->last) : nullptr; }

void* gchainNext(const GchainNode* node) { return node ? answer(node->next) : nullptr; }

void* gchainPrior(const GchainNode* node) { return node ? answer(node->prior) : nullptr; }

GchainNode* gchainNth(const GchainAnchor* anchor, int n) {
  if (!anchor) return nullptr;
  GchainNode* node = anchor->first;
  for (int i = 1; node && i < n; ++i) node = node->next;
  return node && node->data ? node : nullptr;
}

void* gchainLinkAfter(GchainAnchor* anchor, GchainNode* prior, GchainNode* node, void* data) {
  if (!anchor || !node) return nullptr;
  node->data = data;
  // With no prior node: after the last one, or after the anchor in an empty chain.
  link_beside(anchor, prior ? prior : anchor->last, node, &GchainNode::next, &GchainNode::prior);
  trace_link("ugc0550", "new", anchor, node, node->prior, node->next);
  return answer(node);
}

void* gchainLinkBefore(GchainAnchor* anchor, GchainNode* next, GchainNode* node, void* data) {
  if (!anchor || !node) return nullptr;
  node->data = data;
  link_beside(anchor, next ? next : anchor->first, node, &GchainNode::prior, &GchainNode::next);
  trace_link("ugc0560", "new", anchor, node, node->prior, node->next);
  return answer(node);
}

void* gchainAddFirst(GchainAnchor* anchor, GchainNode* node, void* data) {
  return gchainLinkBefore(anchor, nullptr, node, data);
}

void* gchainAddLast(GchainAnchor* anchor, GchainNode* node, void* data) {
  return gchainLinkAfter(anchor, nullptr, node, data);
}

void* gchainUnlink(GchainAnchor* anchor, GchainNode* node, char direction) {
  if (!node) return nullptr;
  GchainNode* prior = node->prior;
  GchainNode* next = node->next;
  // Without an anchor an end of the chain has nobody to tell.
  if (prior || anchor) link_of(anchor, prior, &GchainNode::next) = next;
  if (next || anchor) link_of(anchor, next, &GchainNode::prior) = prior;
  if (anchor) --anchor->count;
  trace_link("ugc0570", "old", anchor, node, prior, next);
  GchainNode* chosen = node;
  switch (std::tolower(static_cast<unsigned char>(direction))) {
    case 'a':
    case 'n':
      chosen = next;
      break;
    case 'b':
    case 'p':
      chosen = prior;
      break;
    default:
      break;
  }
  node->next = nullptr;
  node->prior = nullptr;
  return answer(chosen);
}
