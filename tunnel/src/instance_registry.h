// The process-wide registry of running tunnel instances: hosts by SID and clients by client id, in
// two red-black trees under one mutex. Nodes are ordered by the id's djb2 hash and then by the id
// itself, so two ids with the same hash stay apart.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>

#include "rbtree.h"
#include "tunnel_info.h"

namespace velmor {

struct CConnHost;
struct CConnClient;

template <typename T>
struct InstanceNode : rb_node {
  uint32_t hash = 0;
  std::string id;
  T* instance = nullptr;
};

// How the registry ends an instance it removes (stop its loop, then free it, which waits for the
// loop thread) and reads a client's tunnel record; installed by the modules that own the instances.
struct InstanceOps {
  void (*stopHost)(CConnHost*) = nullptr;
  void (*stopClient)(CConnClient*) = nullptr;
  const TunnelInfo* (*clientTunnel)(CConnClient*) = nullptr;
};

struct CP2PInstanceUtil {
  rb_root hosts;
  rb_root clients;
  std::mutex lock;  // guards both trees; nothing slow is done while it is held
  InstanceOps ops;
};

std::unique_ptr<CP2PInstanceUtil> alloc_CP2PInstanceUtil();
// Releases every node; the instances are neither stopped nor released.
void free_CP2PInstanceUtil(std::unique_ptr<CP2PInstanceUtil>& util);
// The singleton, created on first use and released at process exit.
CP2PInstanceUtil* GetP2PInstanceUtil();
void SetInstanceOps(CP2PInstanceUtil* util, const InstanceOps& ops);

// 1 when inserted; 0 when the id is present or memory ran out.
int AppendNewHost(CP2PInstanceUtil* util, const std::string& sid, CConnHost* host);
int AppendNewClient(CP2PInstanceUtil* util, const std::string& clientId, CConnClient* client);
int IsHostExist(CP2PInstanceUtil* util, const std::string& sid);
int IsClientExist(CP2PInstanceUtil* util, const std::string& clientId);
CConnHost* GetCConnHost(CP2PInstanceUtil* util, const std::string& sid);
CConnClient* GetCConnClient(CP2PInstanceUtil* util, const std::string& clientId);
// Runs `fn` with the instance (nullptr when unknown) under the lock, so the instance cannot be
// stopped meanwhile; `fn` must not block (posting to the instance's loop is fine).
void WithCConnHost(CP2PInstanceUtil* util, const std::string& sid, const std::function<void(CConnHost*)>& fn);
void WithCConnClient(CP2PInstanceUtil* util, const std::string& clientId, const std::function<void(CConnClient*)>& fn);
// Looked up under the lock, read after it.
const TunnelInfo* GetClientTunnelInfomation(CP2PInstanceUtil* util, const std::string& clientId);
// Removes the node under the lock, then stops and frees the instance outside it. Must not run on
// the instance's own loop thread. Unknown ids: nothing.
void StopConnHost(CP2PInstanceUtil* util, const std::string& sid);
void StopConnClient(CP2PInstanceUtil* util, const std::string& clientId);

// Tree helpers, exposed for the trees of other modules keyed the same way.
template <typename T>
int InsertInstance(rb_root* root, InstanceNode<T>* node);
template <typename T>
void ClearInstanceTree(rb_root* root);

}  // namespace velmor
