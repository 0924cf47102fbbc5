/* The vendor P2P tunnel libraries as the tunnel server calls them: only the functions it uses, with
 * the arguments and results it relies on. On this machine platform/p2ptunnel implements them over
 * loopback sockets; on the board the vendor's libraries do. */
#ifndef P2PTUNNEL_API_H
#define P2PTUNNEL_API_H

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

/* Status code: the session has gone. */
#define TUNNEL_ER_DISCONNECTED (-30006)

/* What the library tells the session callback about a connecting session. */
typedef struct P2PTunnelSessionInfo {
  int sid;                /* session id */
  uint8_t connectionMode; /* how the client reached the device */
  uint8_t natType;        /* the client's NAT type */
  char remoteIp[64];      /* the client's address, as text */
  uint16_t remotePort;
  uint32_t remoteVersion; /* the client's tunnel version */
  int authDataLength;     /* length of authData; 0 or less: none */
  const void* authData;   /* the client's authentication data, or NULL */
} P2PTunnelSessionInfo;

/* Decides on a connecting session: 0 accepts it, anything else refuses it. */
typedef int (*P2PTunnelSessionInfoFn)(const P2PTunnelSessionInfo* info, void* arg);
/* Tells a session's status change, e.g. TUNNEL_ER_DISCONNECTED. */
typedef void (*P2PTunnelStatusFn)(int status, int sid, void* arg);

int P2PTunnelServer_GetStatus(P2PTunnelStatusFn callback, void* arg);
unsigned int P2PTunnel_Version(void);
/* Readies the server for `maxSessions` sessions, ids 0 to maxSessions - 1. Negative: failure. */
int P2PTunnelServerInitialize(unsigned int maxSessions);
/* Logs the device in to the service: 0 or more success, -41 no Internet, other negatives fatal. */
int P2PTunnelServer_Start(const char* uid);
int P2PTunnelServer_GetSessionInfo(P2PTunnelSessionInfoFn callback, void* arg);
int IOTC_Initialize2(uint16_t udpPort);
/* The name clients are shown. */
void IOTC_Set_Device_Name(const char* name);
/* Negative: failure. */
int P2PTunnel_SetBufSize(int sid, int size);
/* Seconds since the session's last I/O; negative when the session no longer exists. */
int P2PTunnel_LastIOTime(int sid);
/* Ends the session. */
int peertunneld_Disconnect(int sid);

#ifdef __cplusplus
}
#endif

#endif /* P2PTUNNEL_API_H */
