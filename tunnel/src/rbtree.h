// Intrusive red-black tree in the Linux kernel's layout: a node is one parent-and-colour word
// (colour in the lowest bit, 0 red, 1 black) and the two children; records derive from rb_node.
#pragma once

#include <cstdint>

namespace velmor {

struct rb_node {
  uintptr_t rb_parent_color = 0;
  rb_node* rb_right = nullptr;
  rb_node* rb_left = nullptr;
};

struct rb_root {
  struct rb_node* rb_node = nullptr;
};

constexpr uintptr_t RB_RED = 0;
constexpr uintptr_t RB_BLACK = 1;

inline rb_node* rb_parent(const rb_node* n) { return reinterpret_cast<rb_node*>(n->rb_parent_color & ~uintptr_t{3}); }
inline uintptr_t rb_color(const rb_node* n) { return n->rb_parent_color & 1; }
inline bool rb_is_red(const rb_node* n) { return rb_color(n) == RB_RED; }
inline bool rb_is_black(const rb_node* n) { return rb_color(n) == RB_BLACK; }

// Links `node` as a red leaf below `parent` at `*link`; rb_insert_color then rebalances.
void rb_link_node(rb_node* node, rb_node* parent, rb_node** link);
void rb_insert_color(rb_node* node, rb_root* root);
void rb_erase(rb_node* node, rb_root* root);
void rb_rotate_left(rb_node* node, rb_root* root);
void rb_rotate_right(rb_node* node, rb_root* root);
rb_node* rb_first(const rb_root* root);
rb_node* rb_last(const rb_root* root);
// None after the last, and for an unlinked node (one that is its own parent).
rb_node* rb_next(const rb_node* node);
rb_node* rb_prev(const rb_node* node);
// Puts `replacement` in `victim`'s place (links and colour) without rebalancing.
void rb_replace_node(rb_node* victim, rb_node* replacement, rb_root* root);

}  // namespace velmor
