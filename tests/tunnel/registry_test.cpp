// The red-black tree under random inserts and erases, and the instance registry built on it.
#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <set>

#include "instance_registry.h"
#include "kit_util.h"
#include "rbtree.h"

namespace velmor {

// Stand-ins for the instances; the registry only keeps pointers to them.
struct CConnHost {
  int id;
  bool* stopped;
};
struct CConnClient {
  TunnelInfo info;
};

namespace {

struct Keyed : rb_node {
  int key;
};

// Checks every red-black rule and the parent links; returns the black height.
int check(const rb_node* n, const rb_node* parent, int lo, int hi) {
  if (!n) return 1;
  EXPECT_EQ(rb_parent(n), parent);
  int key = static_cast<const Keyed*>(n)->key;
  EXPECT_GT(key, lo);
  EXPECT_LT(key, hi);
  if (rb_is_red(n)) {
    EXPECT_TRUE(!n->rb_left || rb_is_black(n->rb_left));
    EXPECT_TRUE(!n->rb_right || rb_is_black(n->rb_right));
  }
  int l = check(n->rb_left, n, lo, key), r = check(n->rb_right, n, key, hi);
  EXPECT_EQ(l, r);
  return l + (rb_is_black(n) ? 1 : 0);
}

int height(const rb_node* n) { return n ? 1 + std::max(height(n->rb_left), height(n->rb_right)) : 0; }

void insert(rb_root* root, Keyed* node) {
  rb_node** link = &root->rb_node;
  rb_node* parent = nullptr;
  while (*link) {
    parent = *link;
    link = node->key < static_cast<Keyed*>(parent)->key ? &parent->rb_left : &parent->rb_right;
  }
  rb_link_node(node, parent, link);
  rb_insert_color(node, root);
}

TEST(RbTree, InvariantsHoldUnderRandomInsertsAndErases) {
  std::mt19937 rng(7);
  std::vector<Keyed> nodes(2000);
  std::set<int> in;
  rb_root root;
  EXPECT_EQ(rb_first(&root), nullptr);
  std::vector<int> order(nodes.size());
  for (size_t i = 0; i < order.size(); ++i) order[i] = static_cast<int>(i);
  for (int round = 0; round < 4; ++round) {
    std::shuffle(order.begin(), order.end(), rng);
    for (int k : order) {
      bool present = in.count(k) != 0;
      if (rng() % 2 == 0 && !present) {
        nodes[k].key = k;
        insert(&root, &nodes[k]);
        in.insert(k);
      } else if (present) {
        rb_erase(&nodes[k], &root);
        in.erase(k);
      }
    }
    if (root.rb_node) {
      EXPECT_TRUE(rb_is_black(root.rb_node));
    }
    check(root.rb_node, nullptr, -1, 1 << 30);
    std::vector<int> walked, back;
    for (rb_node* n = rb_first(&root); n; n = rb_next(n)) walked.push_back(static_cast<Keyed*>(n)->key);
    for (rb_node* n = rb_last(&root); n; n = rb_prev(n)) back.push_back(static_cast<Keyed*>(n)->key);
    EXPECT_EQ(walked, std::vector<int>(in.begin(), in.end()));
    std::reverse(back.begin(), back.end());
    EXPECT_EQ(back, walked);
  }
}

TEST(RbTree, AscendingInsertsStayBalancedAndWalkEnds) {
  std::vector<Keyed> nodes(1024);
  rb_root root;
  for (int i = 0; i < 1024; ++i) {
    nodes[i].key = i;
    insert(&root, &nodes[i]);
  }
  EXPECT_LE(height(root.rb_node), 2 * 11);
  check(root.rb_node, nullptr, -1, 1 << 30);
  EXPECT_EQ(rb_next(&nodes[1023]), nullptr);
  Keyed loose;
  loose.rb_parent_color = reinterpret_cast<uintptr_t>(static_cast<rb_node*>(&loose));
  EXPECT_EQ(rb_next(&loose), nullptr);
  Keyed replacement;
  replacement.key = 512;
  rb_replace_node(&nodes[512], &replacement, &root);
  check(root.rb_node, nullptr, -1, 1 << 30);
}

// Two ids with one djb2 hash: 33 * 'A' + 'a' == 33 * 'B' + '@'.
TEST(InstanceRegistry, CollidingIdsStayApart) {
  ASSERT_EQ(strTohash("Aa"), strTohash("B@"));
  auto util = alloc_CP2PInstanceUtil();
  bool stopped_a = false, stopped_b = false;
  CConnHost a{1, &stopped_a}, b{2, &stopped_b};
  EXPECT_EQ(AppendNewHost(util.get(), "Aa", &a), 1);
  EXPECT_EQ(IsHostExist(util.get(), "B@"), 0);
  EXPECT_EQ(AppendNewHost(util.get(), "B@", &b), 1);
  EXPECT_EQ(AppendNewHost(util.get(), "Aa", &b), 0);
  EXPECT_EQ(GetCConnHost(util.get(), "Aa"), &a);
  EXPECT_EQ(GetCConnHost(util.get(), "B@"), &b);
  SetInstanceOps(util.get(), {[](CConnHost* h) { *h->stopped = true; }, nullptr, nullptr});
  StopConnHost(util.get(), "B@");
  EXPECT_TRUE(stopped_b);
  EXPECT_FALSE(stopped_a);
  EXPECT_EQ(GetCConnHost(util.get(), "B@"), nullptr);
  EXPECT_EQ(GetCConnHost(util.get(), "Aa"), &a);
  free_CP2PInstanceUtil(util);
}

TEST(InstanceRegistry, StopUnknownReappendAndClientTunnels) {
  auto util = alloc_CP2PInstanceUtil();
  int stops = 0;
  static int* counter;
  counter = &stops;
  SetInstanceOps(util.get(), {[](CConnHost*) { ++*counter; }, [](CConnClient*) { ++*counter; },
                              [](CConnClient* c) -> const TunnelInfo* { return &c->info; }});
  StopConnHost(util.get(), "never");
  StopConnClient(util.get(), "never");
  EXPECT_EQ(stops, 0);
  CConnHost h{0, nullptr};
  ASSERT_EQ(AppendNewHost(util.get(), "SID", &h), 1);
  StopConnHost(util.get(), "SID");
  EXPECT_EQ(stops, 1);
  EXPECT_EQ(AppendNewHost(util.get(), "SID", &h), 1);

  CConnClient c;
  c.info.m_nP2PType = 8;
  EXPECT_EQ(GetClientTunnelInfomation(util.get(), "cid"), nullptr);
  ASSERT_EQ(AppendNewClient(util.get(), "cid", &c), 1);
  EXPECT_EQ(IsClientExist(util.get(), "cid"), 1);
  EXPECT_EQ(GetClientTunnelInfomation(util.get(), "cid")->m_nP2PType, 8u);
  EXPECT_EQ(GetCConnClient(util.get(), "cid"), &c);
  EXPECT_EQ(IsHostExist(util.get(), "cid"), 0);  // the trees are separate
  free_CP2PInstanceUtil(util);
  EXPECT_EQ(stops, 1);  // releasing the registry stops nothing
  EXPECT_EQ(GetP2PInstanceUtil(), GetP2PInstanceUtil());
}

}  // namespace
}  // namespace velmor
