// The web module's intrusive circular doubly linked list: records allocated in a pool carry a
// ListHead link; an empty list's head points to itself both ways.
#pragma once

#include <cstddef>

namespace dravon::webapi {

struct ListHead {
  ListHead* prev;
  ListHead* next;
};

inline void list_init(ListHead* head) { head->prev = head->next = head; }

inline void list_add_between(ListHead* node, ListHead* prev, ListHead* next) {
  next->prev = node;
  node->next = next;
  node->prev = prev;
  prev->next = node;
}

// Links `node` before `head`, that is at the end of the list.
inline void list_add_tail(ListHead* node, ListHead* head) { list_add_between(node, head->prev, head); }

inline bool list_is_empty(const ListHead* head) { return head->next == head; }

// The record of type T (a standard-layout struct with a ListHead member `link`) that holds `node`.
template <class T>
T* list_entry(ListHead* node) {
  return reinterpret_cast<T*>(reinterpret_cast<char*>(node) - offsetof(T, link));
}

// Calls f(record) for each record of the list, in list order.
template <class T, class F>
void list_for_each(ListHead* head, F f) {
  for (ListHead* n = head->next; n != head; n = n->next) f(list_entry<T>(n));
}

}  // namespace dravon::webapi
