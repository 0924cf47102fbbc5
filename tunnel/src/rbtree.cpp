// Red-black tree algorithms on the kernel's node layout: insertion recolouring, erase with its
// rebalancing, rotations and in-order walking.
#include "rbtree.h"

#include <utility>

namespace velmor {
namespace {

void set_parent(rb_node* n, rb_node* p) {
  n->rb_parent_color = (n->rb_parent_color & 3) | reinterpret_cast<uintptr_t>(p);
}
void set_color(rb_node* n, uintptr_t color) { n->rb_parent_color = (n->rb_parent_color & ~uintptr_t{1}) | color; }
void set_red(rb_node* n) { n->rb_parent_color &= ~uintptr_t{1}; }
void set_black(rb_node* n) { n->rb_parent_color |= 1; }

// A node's child on one side (`right`: rb_right). Every rebalancing case below has a mirror image;
// each is written once for the side the node hangs on.
rb_node*& child(rb_node* n, bool right) { return right ? n->rb_right : n->rb_left; }
bool black_or_none(const rb_node* n) { return !n || rb_is_black(n); }

// Points `parent`'s link (or the root) that held `old` at `now`.
void change_child(rb_node* old, rb_node* now, rb_node* parent, rb_root* root) {
  if (!parent)
    root->rb_node = now;
  else if (parent->rb_left == old)
    parent->rb_left = now;
  else
    parent->rb_right = now;
}

// Lifts `node`'s child on side `right` into `node`'s place (a left rotation lifts the right child).
void rotate(rb_node* node, rb_root* root, bool right) {
  rb_node* up = child(node, right);
  rb_node* parent = rb_parent(node);
  if ((child(node, right) = child(up, !right))) set_parent(child(up, !right), node);
  child(up, !right) = node;
  set_parent(up, parent);
  change_child(node, up, parent, root);
  set_parent(node, up);
}

void erase_color(rb_node* node, rb_node* parent, rb_root* root) {
  while (black_or_none(node) && node != root->rb_node) {
    const bool side = parent->rb_left != node;  // the side `node` hangs on
    rb_node* other = child(parent, !side);
    if (rb_is_red(other)) {
      set_black(other);
      set_red(parent);
      rotate(parent, root, !side);
      other = child(parent, !side);
    }
    if (black_or_none(other->rb_left) && black_or_none(other->rb_right)) {
      set_red(other);
      node = parent;
      parent = rb_parent(node);
      continue;
    }
    if (black_or_none(child(other, !side))) {
      set_black(child(other, side));
      set_red(other);
      rotate(other, root, side);
      other = child(parent, !side);
    }
    set_color(other, rb_color(parent));
    set_black(parent);
    set_black(child(other, !side));
    rotate(parent, root, !side);
    node = root->rb_node;
    break;
  }
  if (node) set_black(node);
}

// The first node of `n`'s subtree on side `right` (its leftmost for false).
rb_node* outermost(rb_node* n, bool right) {
  while (n && child(n, right)) n = child(n, right);
  return n;
}

// The in-order neighbour of `node` on side `right`; none past the end and for an unlinked node.
rb_node* neighbour(const rb_node* node, bool right) {
  if (rb_parent(node) == node) return nullptr;
  rb_node* n = const_cast<rb_node*>(node);
  if (child(n, right)) return outermost(child(n, right), !right);
  rb_node* parent;
  while ((parent = rb_parent(n)) && n == child(parent, right)) n = parent;
  return parent;
}

}  // namespace

void rb_link_node(rb_node* node, rb_node* parent, rb_node** link) {
  node->rb_parent_color = reinterpret_cast<uintptr_t>(parent);
  node->rb_left = node->rb_right = nullptr;
  *link = node;
}

void rb_rotate_left(rb_node* node, rb_root* root) { rotate(node, root, true); }
void rb_rotate_right(rb_node* node, rb_root* root) { rotate(node, root, false); }

void rb_insert_color(rb_node* node, rb_root* root) {
  rb_node* parent;
  while ((parent = rb_parent(node)) && rb_is_red(parent)) {
    rb_node* gparent = rb_parent(parent);
    const bool side = parent == gparent->rb_right;  // the side `parent` hangs on
    rb_node* uncle = child(gparent, !side);
    if (uncle && rb_is_red(uncle)) {
      set_black(uncle);
      set_black(parent);
      set_red(gparent);
      node = gparent;
      continue;
    }
    if (child(parent, !side) == node) {
      rotate(parent, root, !side);
      std::swap(parent, node);
    }
    set_black(parent);
    set_red(gparent);
    rotate(gparent, root, side);
  }
  set_black(root->rb_node);
}

void rb_erase(rb_node* node, rb_root* root) {
  rb_node *child, *parent;
  uintptr_t color;
  if (!node->rb_left) {
    child = node->rb_right;
  } else if (!node->rb_right) {
    child = node->rb_left;
  } else {
    // Two children: the successor takes the node's place.
    rb_node* old = node;
    node = node->rb_right;
    while (node->rb_left) node = node->rb_left;
    change_child(old, node, rb_parent(old), root);
    child = node->rb_right;
    parent = rb_parent(node);
    color = rb_color(node);
    if (parent == old) {
      parent = node;
    } else {
      if (child) set_parent(child, parent);
      parent->rb_left = child;
      node->rb_right = old->rb_right;
      set_parent(old->rb_right, node);
    }
    node->rb_parent_color = old->rb_parent_color;
    node->rb_left = old->rb_left;
    set_parent(old->rb_left, node);
    if (color == RB_BLACK) erase_color(child, parent, root);
    return;
  }
  parent = rb_parent(node);
  color = rb_color(node);
  if (child) set_parent(child, parent);
  change_child(node, child, parent, root);
  if (color == RB_BLACK) erase_color(child, parent, root);
}

rb_node* rb_first(const rb_root* root) { return outermost(root->rb_node, false); }
rb_node* rb_last(const rb_root* root) { return outermost(root->rb_node, true); }
rb_node* rb_next(const rb_node* node) { return neighbour(node, true); }
rb_node* rb_prev(const rb_node* node) { return neighbour(node, false); }

void rb_replace_node(rb_node* victim, rb_node* replacement, rb_root* root) {
  change_child(victim, replacement, rb_parent(victim), root);
  if (victim->rb_left) set_parent(victim->rb_left, replacement);
  if (victim->rb_right) set_parent(victim->rb_right, replacement);
  *replacement = *victim;
}

}  // namespace velmor
