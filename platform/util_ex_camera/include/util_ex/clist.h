// The support library's simple list: items appended at the tail, walked from the head. An item type
// derives from clist_item (its first word is the list's link) and is owned by the list once added.
// No lock: the owner of a list serialises its use.
#pragma once

#include <cstddef>
#include <memory>

struct clist_item {
  std::unique_ptr<clist_item> next;
  virtual ~clist_item() = default;
};

struct clist {
  std::unique_ptr<clist_item> head;
  clist_item* tail = nullptr;
  size_t count = 0;
  ~clist();
};

using clist_free_cb = void (*)(clist_item* item);

// Empties the list (without callbacks) and makes it ready for use.
void clist_init(clist* list);
// Appends `item` at the tail; the list owns it from now on.
void clist_add(clist* list, std::unique_ptr<clist_item> item);
clist_item* clist_head(const clist* list);
clist_item* clist_item_next(const clist_item* item);
// Calls `cb` (when given) on every item, head first, then frees them all.
void clist_free_ex(clist* list, clist_free_cb cb);
