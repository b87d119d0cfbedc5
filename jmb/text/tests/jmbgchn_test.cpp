// The generic chain: building, walking and removing caller-supplied nodes.
#include <gtest/gtest.h>

#include <string>

#include "jmbgchn.h"

namespace {

// A caller's record with its node embedded; the record's address is the node's data.
struct Record {
  GchainNode node{};
  std::string name;
};

std::string forward(const GchainAnchor& a) {
  std::string s;
  for (auto* r = static_cast<Record*>(gchainFirst(&a)); r;
       r = static_cast<Record*>(gchainNext(&r->node)))
    s += r->name;
  return s;
}

std::string backward(const GchainAnchor& a) {
  std::string s;
  for (auto* r = static_cast<Record*>(gchainLast(&a)); r;
       r = static_cast<Record*>(gchainPrior(&r->node)))
    s += r->name;
  return s;
}

// Both directions agree and the count matches: the links are consistent.
void expect_chain(const GchainAnchor& a, const std::string& names) {
  EXPECT_EQ(forward(a), names);
  EXPECT_EQ(backward(a), std::string(names.rbegin(), names.rend()));
  EXPECT_EQ(a.count, static_cast<int32_t>(names.size()));
  EXPECT_TRUE(!a.first || a.first->prior == nullptr);
  EXPECT_TRUE(!a.last || a.last->next == nullptr);
}

TEST(Gchain, FirstLinkMakesTheOnlyNode) {
  GchainAnchor a{};
  Record r{{}, "a"};
  EXPECT_EQ(gchainAddLast(&a, &r.node, &r), &r);
  EXPECT_EQ(a.first, &r.node);
  EXPECT_EQ(a.last, &r.node);
  EXPECT_EQ(r.node.next, nullptr);
  EXPECT_EQ(r.node.prior, nullptr);
  EXPECT_EQ(a.count, 1);
}

TEST(Gchain, BuildAndWalkInEveryLinkingWay) {
  GchainAnchor a{};
  Record r[6] = {{{}, "a"}, {{}, "b"}, {{}, "c"}, {{}, "d"}, {{}, "e"}, {{}, "f"}};
  gchainAddLast(&a, &r[2].node, &r[2]);
  gchainAddFirst(&a, &r[0].node, &r[0]);
  expect_chain(a, "ac");
  EXPECT_EQ(a.last, &r[2].node) << "adding first leaves the old node last";
  gchainLinkAfter(&a, &r[0].node, &r[1].node, &r[1]);
  expect_chain(a, "abc");
  gchainLinkBefore(&a, nullptr, &r[3].node, &r[3]);
  expect_chain(a, "dabc");
  gchainLinkAfter(&a, nullptr, &r[4].node, &r[4]);
  expect_chain(a, "dabce");
  EXPECT_EQ(gchainLinkBefore(&a, &r[4].node, &r[5].node, &r[5]), &r[5]);
  expect_chain(a, "dabcfe");
  EXPECT_EQ(gchainNth(&a, 0), &r[3].node);
  EXPECT_EQ(gchainNth(&a, 1), &r[3].node);
  EXPECT_EQ(gchainNth(&a, 4), &r[2].node);
  EXPECT_EQ(gchainNth(&a, 7), nullptr);
}

TEST(Gchain, EmptyArgumentsChangeNothing) {
  GchainAnchor a{};
  Record r{{}, "a"};
  EXPECT_EQ(gchainAddLast(nullptr, &r.node, &r), nullptr);
  EXPECT_EQ(gchainAddLast(&a, nullptr, &r), nullptr);
  EXPECT_EQ(gchainLinkBefore(&a, nullptr, nullptr, &r), nullptr);
  EXPECT_EQ(a.count, 0);
  EXPECT_EQ(gchainFirst(&a), nullptr);
  EXPECT_EQ(gchainLast(&a), nullptr);
  EXPECT_EQ(gchainFirst(nullptr), nullptr);
  EXPECT_EQ(gchainNext(nullptr), nullptr);
  EXPECT_EQ(gchainPrior(nullptr), nullptr);
  EXPECT_EQ(gchainNth(&a, 1), nullptr);
  EXPECT_EQ(gchainUnlink(&a, nullptr, 'n'), nullptr);
}

TEST(Gchain, NodeWithoutDataAnswersWithItself) {
  GchainAnchor a{};
  GchainNode bare{};
  Record r{{}, "r"};
  EXPECT_EQ(gchainAddLast(&a, &bare, nullptr), &bare);
  gchainAddLast(&a, &r.node, &r);
  EXPECT_EQ(gchainFirst(&a), &bare);
  EXPECT_EQ(gchainPrior(&r.node), &bare);
  EXPECT_EQ(gchainNth(&a, 1), nullptr) << "the n-th node must carry data";
  EXPECT_EQ(gchainNth(&a, 2), &r.node);
}

TEST(Gchain, UnlinkAnswersByDirection) {
  struct Case {
    char direction;
    int answer;  // index of the record answered, -1 none
  } cases[] = {{'n', 2}, {'A', 2}, {'p', 0}, {'B', 0}, {'x', 1}};
  for (const Case& c : cases) {
    GchainAnchor a{};
    Record r[3] = {{{}, "a"}, {{}, "b"}, {{}, "c"}};
    for (Record& x : r) gchainAddLast(&a, &x.node, &x);
    void* got = gchainUnlink(&a, &r[1].node, c.direction);
    EXPECT_EQ(got, &r[c.answer]) << c.direction;
    expect_chain(a, "ac");
    EXPECT_EQ(r[1].node.next, nullptr);
    EXPECT_EQ(r[1].node.prior, nullptr);
  }
}

TEST(Gchain, UnlinkAtTheEnds) {
  GchainAnchor a{};
  Record r[3] = {{{}, "a"}, {{}, "b"}, {{}, "c"}};
  for (Record& x : r) gchainAddLast(&a, &x.node, &x);
  EXPECT_EQ(gchainUnlink(&a, &r[0].node, 'p'), nullptr);
  expect_chain(a, "bc");
  EXPECT_EQ(gchainUnlink(&a, &r[2].node, 'n'), nullptr);
  expect_chain(a, "b");
  EXPECT_EQ(gchainUnlink(&a, &r[1].node, 'n'), nullptr);
  EXPECT_EQ(a.first, nullptr);
  EXPECT_EQ(a.last, nullptr);
  EXPECT_EQ(a.count, 0);
  // The emptied chain can be built again.
  gchainAddFirst(&a, &r[1].node, &r[1]);
  expect_chain(a, "b");
}

TEST(Gchain, UnlinkWithoutAnchorRelinksNeighboursOnly) {
  GchainAnchor a{};
  Record r[3] = {{{}, "a"}, {{}, "b"}, {{}, "c"}};
  for (Record& x : r) gchainAddLast(&a, &x.node, &x);
  EXPECT_EQ(gchainUnlink(nullptr, &r[1].node, 'n'), &r[2]);
  EXPECT_EQ(forward(a), "ac");
  EXPECT_EQ(backward(a), "ca");
  EXPECT_EQ(a.count, 3) << "no anchor, no count change";
}

}  // namespace
