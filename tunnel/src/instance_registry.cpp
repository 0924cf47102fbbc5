// The instance registry. Nodes are made before the lock is taken and instances stopped after it
// is released, so the lock is held only for tree walks.
#include "instance_registry.h"

#include <new>

#include "kit_util.h"

namespace velmor {
namespace {

// Orders by hash, then by id.
template <typename T>
int compare(uint32_t hash, const std::string& id, const InstanceNode<T>* n) {
  if (hash != n->hash) return hash < n->hash ? -1 : 1;
  return id.compare(n->id);
}

template <typename T>
InstanceNode<T>* find(const rb_root* root, const std::string& id) {
  const uint32_t hash = strTohash(id.c_str());
  rb_node* at = root->rb_node;
  while (at) {
    auto* n = static_cast<InstanceNode<T>*>(at);
    int c = compare(hash, id, n);
    if (c == 0) return n;
    at = c < 0 ? at->rb_left : at->rb_right;
  }
  return nullptr;
}

template <typename T>
int append(CP2PInstanceUtil* util, rb_root* root, const std::string& id, T* instance) {
  std::unique_ptr<InstanceNode<T>> node(new (std::nothrow) InstanceNode<T>);
  if (!node) return 0;
  try {
    node->id = id;
  } catch (const std::bad_alloc&) {
    return 0;
  }
  node->hash = strTohash(id.c_str());
  node->instance = instance;
  std::lock_guard<std::mutex> lock(util->lock);
  if (!InsertInstance(root, node.get())) return 0;
  node.release();
  return 1;
}

template <typename T>
T* lookup(CP2PInstanceUtil* util, const rb_root* root, const std::string& id) {
  std::lock_guard<std::mutex> lock(util->lock);
  auto* n = find<T>(root, id);
  return n ? n->instance : nullptr;
}

template <typename T>
T* take(CP2PInstanceUtil* util, rb_root* root, const std::string& id) {
  std::unique_ptr<InstanceNode<T>> node;
  std::lock_guard<std::mutex> lock(util->lock);
  node.reset(find<T>(root, id));
  if (!node) return nullptr;
  rb_erase(node.get(), root);
  return node->instance;
}

}  // namespace

template <typename T>
int InsertInstance(rb_root* root, InstanceNode<T>* node) {
  rb_node** link = &root->rb_node;
  rb_node* parent = nullptr;
  while (*link) {
    parent = *link;
    int c = compare(node->hash, node->id, static_cast<InstanceNode<T>*>(parent));
    if (c == 0) return 0;
    link = c < 0 ? &parent->rb_left : &parent->rb_right;
  }
  rb_link_node(node, parent, link);
  rb_insert_color(node, root);
  return 1;
}

template <typename T>
void ClearInstanceTree(rb_root* root) {
  rb_node* n = rb_first(root);
  while (n) {
    rb_node* next = rb_next(n);
    rb_erase(n, root);
    delete static_cast<InstanceNode<T>*>(n);
    n = next;
  }
}

template int InsertInstance<CConnHost>(rb_root*, InstanceNode<CConnHost>*);
template int InsertInstance<CConnClient>(rb_root*, InstanceNode<CConnClient>*);
template void ClearInstanceTree<CConnHost>(rb_root*);
template void ClearInstanceTree<CConnClient>(rb_root*);

std::unique_ptr<CP2PInstanceUtil> alloc_CP2PInstanceUtil() {
  return std::unique_ptr<CP2PInstanceUtil>(new (std::nothrow) CP2PInstanceUtil);
}

void free_CP2PInstanceUtil(std::unique_ptr<CP2PInstanceUtil>& util) {
  if (!util) return;
  ClearInstanceTree<CConnHost>(&util->hosts);
  ClearInstanceTree<CConnClient>(&util->clients);
  util.reset();
}

CP2PInstanceUtil* GetP2PInstanceUtil() {
  struct Holder {
    std::unique_ptr<CP2PInstanceUtil> util = alloc_CP2PInstanceUtil();
    ~Holder() { free_CP2PInstanceUtil(util); }
  };
  static Holder holder;
  return holder.util.get();
}

void SetInstanceOps(CP2PInstanceUtil* util, const InstanceOps& ops) {
  std::lock_guard<std::mutex> lock(util->lock);
  util->ops = ops;
}

int AppendNewHost(CP2PInstanceUtil* util, const std::string& sid, CConnHost* host) {
  return append(util, &util->hosts, sid, host);
}
int AppendNewClient(CP2PInstanceUtil* util, const std::string& clientId, CConnClient* client) {
  return append(util, &util->clients, clientId, client);
}
int IsHostExist(CP2PInstanceUtil* util, const std::string& sid) { return lookup<CConnHost>(util, &util->hosts, sid) ? 1 : 0; }
int IsClientExist(CP2PInstanceUtil* util, const std::string& clientId) {
  return lookup<CConnClient>(util, &util->clients, clientId) ? 1 : 0;
}
CConnHost* GetCConnHost(CP2PInstanceUtil* util, const std::string& sid) { return lookup<CConnHost>(util, &util->hosts, sid); }
CConnClient* GetCConnClient(CP2PInstanceUtil* util, const std::string& clientId) {
  return lookup<CConnClient>(util, &util->clients, clientId);
}

void WithCConnHost(CP2PInstanceUtil* util, const std::string& sid, const std::function<void(CConnHost*)>& fn) {
  std::lock_guard<std::mutex> lock(util->lock);
  auto* n = find<CConnHost>(&util->hosts, sid);
  fn(n ? n->instance : nullptr);
}

void WithCConnClient(CP2PInstanceUtil* util, const std::string& clientId,
                     const std::function<void(CConnClient*)>& fn) {
  std::lock_guard<std::mutex> lock(util->lock);
  auto* n = find<CConnClient>(&util->clients, clientId);
  fn(n ? n->instance : nullptr);
}

const TunnelInfo* GetClientTunnelInfomation(CP2PInstanceUtil* util, const std::string& clientId) {
  CConnClient* client;
  const TunnelInfo* (*tunnel)(CConnClient*);
  {
    std::lock_guard<std::mutex> lock(util->lock);
    auto* n = find<CConnClient>(&util->clients, clientId);
    client = n ? n->instance : nullptr;
    tunnel = util->ops.clientTunnel;
  }
  return client && tunnel ? tunnel(client) : nullptr;
}

void StopConnHost(CP2PInstanceUtil* util, const std::string& sid) {
  CConnHost* host = take<CConnHost>(util, &util->hosts, sid);
  void (*stop)(CConnHost*);
  {
    std::lock_guard<std::mutex> lock(util->lock);
    stop = util->ops.stopHost;
  }
  if (host && stop) stop(host);
}

void StopConnClient(CP2PInstanceUtil* util, const std::string& clientId) {
  CConnClient* client = take<CConnClient>(util, &util->clients, clientId);
  void (*stop)(CConnClient*);
  {
    std::lock_guard<std::mutex> lock(util->lock);
    stop = util->ops.stopClient;
  }
  if (client && stop) stop(client);
}

}  // namespace velmor
