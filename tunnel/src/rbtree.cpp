// Red-black tree algorithms on the kernel's node layout: insertion recolouring, erase with its
// rebalancing, rotations and in-order walking.
#include "rbtree.h"

namespace velmor {
namespace {

void set_parent(rb_node* n, rb_node* p) {
  n->rb_parent_color = (n->rb_parent_color & 3) | reinterpret_cast<uintptr_t>(p);
}
void set_color(rb_node* n, uintptr_t color) { n->rb_parent_color = (n->rb_parent_color & ~uintptr_t{1}) | color; }
void set_red(rb_node* n) { n->rb_parent_color &= ~uintptr_t{1}; }
void set_black(rb_node* n) { n->rb_parent_color |= 1; }

void erase_color(rb_node* node, rb_node* parent, rb_root* root) {
  rb_node* other;
  while ((!node || rb_is_black(node)) && node != root->rb_node) {
    if (parent->rb_left == node) {
      other = parent->rb_right;
      if (rb_is_red(other)) {
        set_black(other);
        set_red(parent);
        rb_rotate_left(parent, root);
        other = parent->rb_right;
      }
      if ((!other->rb_left || rb_is_black(other->rb_left)) && (!other->rb_right || rb_is_black(other->rb_right))) {
        set_red(other);
        node = parent;
        parent = rb_parent(node);
      } else {
        if (!other->rb_right || rb_is_black(other->rb_right)) {
          set_black(other->rb_left);
          set_red(other);
          rb_rotate_right(other, root);
          other = parent->rb_right;
        }
        set_color(other, rb_color(parent));
        set_black(parent);
        set_black(other->rb_right);
        rb_rotate_left(parent, root);
        node = root->rb_node;
        break;
      }
    } else {
      other = parent->rb_left;
      if (rb_is_red(other)) {
        set_black(other);
        set_red(parent);
        rb_rotate_right(parent, root);
        other = parent->rb_left;
      }
      if ((!other->rb_left || rb_is_black(other->rb_left)) && (!other->rb_right || rb_is_black(other->rb_right))) {
        set_red(other);
        node = parent;
        parent = rb_parent(node);
      } else {
        if (!other->rb_left || rb_is_black(other->rb_left)) {
          set_black(other->rb_right);
          set_red(other);
          rb_rotate_left(other, root);
          other = parent->rb_left;
        }
        set_color(other, rb_color(parent));
        set_black(parent);
        set_black(other->rb_left);
        rb_rotate_right(parent, root);
        node = root->rb_node;
        break;
      }
    }
  }
  if (node) set_black(node);
}

// Points `parent`'s link (or the root) that held `old` at `now`.
void change_child(rb_node* old, rb_node* now, rb_node* parent, rb_root* root) {
  if (!parent)
    root->rb_node = now;
  else if (parent->rb_left == old)
    parent->rb_left = now;
  else
    parent->rb_right = now;
}

}  // namespace

void rb_link_node(rb_node* node, rb_node* parent, rb_node** link) {
  node->rb_parent_color = reinterpret_cast<uintptr_t>(parent);
  node->rb_left = node->rb_right = nullptr;
  *link = node;
}

void rb_rotate_left(rb_node* node, rb_root* root) {
  rb_node* right = node->rb_right;
  rb_node* parent = rb_parent(node);
  if ((node->rb_right = right->rb_left)) set_parent(right->rb_left, node);
  right->rb_left = node;
  set_parent(right, parent);
  change_child(node, right, parent, root);
  set_parent(node, right);
}

void rb_rotate_right(rb_node* node, rb_root* root) {
  rb_node* left = node->rb_left;
  rb_node* parent = rb_parent(node);
  if ((node->rb_left = left->rb_right)) set_parent(left->rb_right, node);
  left->rb_right = node;
  set_parent(left, parent);
  change_child(node, left, parent, root);
  set_parent(node, left);
}

void rb_insert_color(rb_node* node, rb_root* root) {
  rb_node *parent, *gparent;
  while ((parent = rb_parent(node)) && rb_is_red(parent)) {
    gparent = rb_parent(parent);
    if (parent == gparent->rb_left) {
      rb_node* uncle = gparent->rb_right;
      if (uncle && rb_is_red(uncle)) {
        set_black(uncle);
        set_black(parent);
        set_red(gparent);
        node = gparent;
        continue;
      }
      if (parent->rb_right == node) {
        rb_rotate_left(parent, root);
        rb_node* tmp = parent;
        parent = node;
        node = tmp;
      }
      set_black(parent);
      set_red(gparent);
      rb_rotate_right(gparent, root);
    } else {
      rb_node* uncle = gparent->rb_left;
      if (uncle && rb_is_red(uncle)) {
        set_black(uncle);
        set_black(parent);
        set_red(gparent);
        node = gparent;
        continue;
      }
      if (parent->rb_left == node) {
        rb_rotate_right(parent, root);
        rb_node* tmp = parent;
        parent = node;
        node = tmp;
      }
      set_black(parent);
      set_red(gparent);
      rb_rotate_left(gparent, root);
    }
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

rb_node* rb_first(const rb_root* root) {
  rb_node* n = root->rb_node;
  if (!n) return nullptr;
  while (n->rb_left) n = n->rb_left;
  return n;
}

rb_node* rb_last(const rb_root* root) {
  rb_node* n = root->rb_node;
  if (!n) return nullptr;
  while (n->rb_right) n = n->rb_right;
  return n;
}

rb_node* rb_next(const rb_node* node) {
  if (rb_parent(node) == node) return nullptr;
  if (node->rb_right) {
    rb_node* n = node->rb_right;
    while (n->rb_left) n = n->rb_left;
    return n;
  }
  rb_node* parent;
  while ((parent = rb_parent(node)) && node == parent->rb_right) node = parent;
  return parent;
}

rb_node* rb_prev(const rb_node* node) {
  if (rb_parent(node) == node) return nullptr;
  if (node->rb_left) {
    rb_node* n = node->rb_left;
    while (n->rb_right) n = n->rb_right;
    return n;
  }
  rb_node* parent;
  while ((parent = rb_parent(node)) && node == parent->rb_left) node = parent;
  return parent;
}

void rb_replace_node(rb_node* victim, rb_node* replacement, rb_root* root) {
  change_child(victim, replacement, rb_parent(victim), root);
  if (victim->rb_left) set_parent(victim->rb_left, replacement);
  if (victim->rb_right) set_parent(victim->rb_right, replacement);
  *replacement = *victim;
}

}  // namespace velmor
