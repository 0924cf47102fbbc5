// The support library's simple list (clist.h).
#include "util_ex/clist.h"

clist::~clist() { clist_free_ex(this, nullptr); }

void clist_init(clist* list) {
  if (!list) return;
  clist_free_ex(list, nullptr);
}

void clist_add(clist* list, std::unique_ptr<clist_item> item) {
  if (!list || !item) return;
  item->next.reset();
  clist_item* raw = item.get();
  if (list->tail)
    list->tail->next = std::move(item);
  else
    list->head = std::move(item);
  list->tail = raw;
  ++list->count;
}

clist_item* clist_head(const clist* list) { return list ? list->head.get() : nullptr; }

clist_item* clist_item_next(const clist_item* item) { return item ? item->next.get() : nullptr; }

void clist_free_ex(clist* list, clist_free_cb cb) {
  if (!list) return;
  // One item at a time, so a long list does not recurse through its links.
  std::unique_ptr<clist_item> cur = std::move(list->head);
  while (cur) {
    if (cb) cb(cur.get());
    cur = std::move(cur->next);
  }
  list->tail = nullptr;
  list->count = 0;
}
