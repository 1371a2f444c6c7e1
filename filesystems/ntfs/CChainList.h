// A small singly linked list that owns its items, with one cursor for walks.
// Walks of one list are never nested: every walk starts again at the head.
#pragma once

#include <cstdint>

template <typename T>
class CChainList {
 public:
  CChainList() = default;
  CChainList(const CChainList&) = delete;
  CChainList& operator=(const CChainList&) = delete;
  virtual ~CChainList() { RemoveAll(); }

  // Takes ownership of item.
  void Append(T* item) {
    Node* node = new Node{nullptr, item};
    if (m_Tail) m_Tail->next = node;
    else m_Head = node;
    m_Tail = node;
    ++m_Count;
  }

  void RemoveAll() {
    Node* node = m_Head;
    while (node) {
      Node* next = node->next;
      delete node->item;
      delete node;
      node = next;
    }
    m_Count = 0;
    m_Head = m_Tail = m_Cursor = nullptr;
  }

  int32_t GetCount() const { return m_Count; }
  bool IsEmpty() const { return m_Count == 0; }

  // Cursor walk: FindFirst() then FindNext() until nullptr.
  T* FindFirst() {
    m_Cursor = m_Head;
    return m_Cursor ? m_Cursor->item : nullptr;
  }
  T* FindNext() {
    if (m_Cursor) m_Cursor = m_Cursor->next;
    return m_Cursor ? m_Cursor->item : nullptr;
  }
  T* GetHead() const { return m_Head ? m_Head->item : nullptr; }

  // Walk without touching the cursor (for const readers).
  template <typename F>
  void ForEach(F&& f) const {
    for (Node* n = m_Head; n; n = n->next) f(n->item);
  }

 private:
  struct Node {
    Node* next;
    T* item;
  };
  int32_t m_Count = 0;
  Node* m_Head = nullptr;
  Node* m_Tail = nullptr;
  Node* m_Cursor = nullptr;
};
