// The serial thread and the frame in flight: open and probe, write one frame at a time,
// retransmission and time-out, classification of received frames, and the 1.5 s rule that drops a
// partial frame after silence so the link never blocks.
#include "link/serial_link.h"

#include <fcntl.h>
#include <poll.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstring>
#include <thread>

#include "base/settings.h"
#include "dravon/paths.h"
#include "dravonlog.h"
#include "model/event_codes.h"
#include "jobs/jobs.h"
#include "link/send_engine.h"
#include "model/events.h"
#include "model/records.h"

namespace {
std::thread gUartThread;
std::atomic<bool> gUartRunning{false};
constexpr int64_t kPartialFrameDropUs = 1500000;
constexpr int64_t kOpenPeriodS = 15;
constexpr int kTimeoutS = 4;

// Ends the transaction: "end" of the classification table.
int EndTransaction(RFDongle* m) {
  DRAVON_LOG(2, TAG_UART, "isTxError ClearDongleRFBusy\n");
  m->rfBusy = 0;
  return SP_TOKEN_TRANSACTION_END;
}

// A hard write error releases the port; "try again" counts as written.
bool WriteInFlight(RFDongle* m, const std::vector<uint8_t>& frame, const char* what) {
  const long w = WriteToPort(m, frame.data(), frame.size());
  if (w < 0 && errno != EAGAIN && errno != EWOULDBLOCK) {
    {
      std::lock_guard<std::mutex> g(m->sendLock);
      m->inFlight.reset();
      m->inFlightFuncId = 0;
    }
    ReleaseRFDongle(m);
    return false;
  }
  DRAVON_LOG(2, TAG_UART, what, static_cast<int>(w));
  return true;
}

void TryOpen(RFDongle* m) {
  if (m->id == ONVIF_DONGLE_ID || m->fd >= 0) return;
  const std::string path = dravon::root_path(m->devPath);
  const int fd = ::open(path.c_str(), O_RDWR | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
  if (fd < 0) {
    DRAVON_LOG(6, TAG_UART, "Open uartReadFD Failed. fd:%d, dev:%s, err:%s\n", -1, m->devPath.c_str(), strerror(errno));
    return;
  }
  if (!IsZWave(fd)) {
    ::close(fd);
    return;
  }
  DRAVON_LOG(3, TAG_UART, "Got Z-Wave Dongle.\n");
  DRAVON_LOG(3, TAG_UART, "Init RF Dongle in %s, fd:%d\n", m->devPath.c_str(), fd);
  RFDongleAttachPort(m, fd);
}
}  // namespace

int IsSerialFuncWithCallback(uint8_t funcId) {
  switch (funcId) {
    case FUNC_ID_SERIAL_API_APPL_NODE_INFORMATION:
    case FUNC_ID_ZW_RF_POWER_LEVEL_SET:
    case FUNC_ID_ZW_REPLICATION_COMMAND_COMPLETE:
    case FUNC_ID_ZW_ADD_NODE_TO_NETWORK:
    case FUNC_ID_ZW_REMOVE_NODE_FROM_NETWORK:
    case FUNC_ID_ZW_CONTROLLER_CHANGE:
    case FUNC_ID_ZW_CREATE_NEW_PRIMARY:
    case FUNC_ID_ZW_SET_LEARN_MODE:
    case FUNC_ID_ZW_REQUEST_NETWORK_UPDATE:
    case FUNC_ID_ZW_REPLACE_FAILED_NODE:
    case FUNC_ID_ZW_SEND_TEST_FRAME:
      return 0;
    default:
      return 1;
  }
}

void ZWaveFillUartSerialCommandFromPacket(RFDongle* m, UartPacketPtr p) {
  if (!m || !p) return;
  m->inFlight = std::move(p);
  const UartPacket& pk = *m->inFlight;
  m->inFlightFuncId = pk.funcId;
  m->txDone = 0;
  if (pk.funcId == FUNC_ID_ZW_SEND_DATA) {
    m->expectsReply = 1;
    m->retryCount = 0;
    m->retryWait = 5;
    if (pk.frame.size() < 8) {
      DRAVON_LOG(3, TAG_UART, "FillUartSerialCommandFromPacket Send Data, but no cmdclass. len:%d\n",
                 static_cast<int>(pk.frame.size()));
      m->inFlightCc = m->inFlightCmd = m->isWCR = 0;
    } else {
      m->inFlightCc = pk.frame[6];
      m->inFlightCmd = pk.frame[7];
      m->isWCR = static_cast<uint8_t>(IsCCGetCommand(pk.frame[6], pk.frame[7]));
    }
  } else {
    m->expectsReply = static_cast<uint8_t>(IsSerialFuncWithCallback(pk.funcId));
    m->inFlightCc = m->inFlightCmd = m->isWCR = 0;
    m->retryWait = -1;
  }
  m->timeout = static_cast<int32_t>(MonoSeconds() + kTimeoutS);
  m->inFlightGid = pk.gid;
}

int GetTokenFromWaitQueue(RFDongle* m, const uint8_t* f, size_t n, uint16_t* gid) {
  if (!m || !f || n < 5) return 0;
  DRAVON_LOG(2, TAG_UART, "GetTokenFromWaitQueue size:%d,cmd:0x%02X\n", static_cast<int>(n), f[3]);
  const bool response = f[2] == RESPONSE;
  const uint8_t func = f[3];
  const int status = response ? f[4] : (n > 5 ? f[5] : -1);
  bool inFlight;
  uint8_t inFlightCb = 0;
  uint16_t inFlightGid;
  {
    std::lock_guard<std::mutex> g(m->sendLock);
    inFlight = m->inFlight != nullptr;
    if (inFlight) inFlightCb = m->inFlight->callbackId;
    inFlightGid = m->inFlightGid;
    if (inFlight && func == FUNC_ID_ZW_SEND_DATA && !response && status == 0 && f[4] == inFlightCb) m->txDone = 1;
  }
  *gid = inFlightGid;
  switch (func) {
    case FUNC_ID_ZW_SEND_DATA:
      if (response) return SP_TOKEN_TRANSACTION_END;
      if (status < 0) break;
      if (status != 0) return EndTransaction(m);
      if (inFlight && f[4] == inFlightCb) {
        m->retryWait = -1;
        return SP_TOKEN_SEND_DATA_FINISH;
      }
      break;
    case FUNC_ID_ZW_REMOVE_FAILED_NODE_ID:
      if (response) {
        if (status == 0) return SP_TOKEN_TRANSACTION_END;
        DRAVON_LOG(2, TAG_UART, "Remove fail node status Error!! %d\n", status);
        return EndTransaction(m);
      }
      if (status < 0) break;
      DRAVON_LOG(2, TAG_UART, "REMOVE FAIL, fID:%d, ret:%d\n", f[4], status);
      if (status == 0 || status == 2 || status == 5) return EndTransaction(m);
      if (status == 3) return SP_TOKEN_TRANSACTION_END;
      break;
    case FUNC_ID_ZW_REPLACE_FAILED_NODE:
      if (response) {
        if (status == 0) return SP_TOKEN_TRANSACTION_END;
        DRAVON_LOG(2, TAG_UART, "Replace node status Error!! %d\n", status);
        DongleAddResponseMsg(m, EVENT_INTERNAL_ERROR, m->failedNodeGid, 0, 0, nullptr);
        return EndTransaction(m);
      }
      if (status < 0) break;
      DRAVON_LOG(2, TAG_UART, "Replace Node, fID:%d, ret:%d\n", f[4], status);
      // The end, done or failed, goes on to the dispatch, which frees the radio and sends its event.
      if (status == 3) return SP_TOKEN_TRANSACTION_END;
      break;
    case FUNC_ID_ZW_SET_SUC_NODE_ID:
      if (response ? status != 1 : (status >= 0 && status != 5)) return EndTransaction(m);
      break;
    case FUNC_ID_ZW_ENABLE_SUC:
      if (f[4] == 0) return EndTransaction(m);
      break;
    case FUNC_ID_ZW_REQUEST_NETWORK_UPDATE:
      if (response) return status != 1 ? EndTransaction(m) : SP_TOKEN_TRANSACTION_END;
      if (status < 0) break;
      // Either way the callback goes on to the dispatch, which frees the radio and sends its event.
      m->networkUpdateStatus = static_cast<uint8_t>(status);
      break;
    case FUNC_ID_ZW_ASSIGN_RETURN_ROUTE:
    case FUNC_ID_ZW_DELETE_RETURN_ROUTE:
      if (response) return status != 1 ? EndTransaction(m) : SP_TOKEN_TRANSACTION_END;
      if (status > 0) return EndTransaction(m);
      break;
    default:
      break;
  }
  const bool appCmd = (func == FUNC_ID_APPLICATION_COMMAND_HANDLER && n > 5) ||
                      (func == FUNC_ID_APPLICATION_COMMAND_HANDLER_BRIDGE && n > 6);
  if (!appCmd) return 0;
  const uint16_t src = GetGlobalDeviceID(m->id, func == FUNC_ID_APPLICATION_COMMAND_HANDLER ? f[5] : f[6]);
  *gid = src;
  if (!inFlight) return 0;
  DRAVON_LOG(2, TAG_UART, "SERIAL_API_APP_CMD_HANDLER gid:%d,oldGid:%d\n", src, inFlightGid);
  return src == inFlightGid ? inFlightCb : 0;
}

void ClearDongleRFBusy(RFDongle* m) {
  if (!m) return;
  DRAVON_LOG(2, TAG_UART, "--- ClearDongleRFBusy ---\n");
  m->rfBusy = 0;
  WakeSerialThread(m);
}

void ResetUartSerialCmd(RFDongle* m) {
  if (!m) {
    DRAVON_LOG(6, TAG_UART, "%s dongle is NULL.\n", __func__);
    return;
  }
  std::lock_guard<std::mutex> g(m->sendLock);
  if (m->inFlightFuncId == 0) return;
  m->inFlight.reset();
  m->inFlightFuncId = 0;
  m->rfBusy = 0;
}

void CompleteInFlight(RFDongle* m) {
  {
    std::lock_guard<std::mutex> g(m->sendLock);
    if (m->inFlight && m->inFlight->slot) m->inFlight->slot->result = ZWAVE_SEND_CMD_RESULT_OK;
  }
  ResetUartSerialCmd(m);
  {
    std::lock_guard<std::mutex> g(m->sendLock);
    m->inFlightCc = m->inFlightCmd = 0;
  }
  NotifyAnswered(m);
}

int InitUart(int fd, int baud) {
  static const int bauds[] = {9600, 19200, 57600, 115200};
  static const speed_t speeds[] = {B9600, B19200, B57600, B115200};
  int ix = 0;
  while (ix < 4 && bauds[ix] != baud) ++ix;
  DRAVON_LOG(3, TAG_UART, "UART Set Speed:%d, ix:%d\n", baud, ix);
  if (ix == 4) return 0;
  struct termios tio;
  if (tcgetattr(fd, &tio) != 0) return 0;
  cfsetispeed(&tio, speeds[ix]);
  cfsetospeed(&tio, speeds[ix]);
  tio.c_cflag = speeds[ix] | CS8 | CREAD | CLOCAL;
  tio.c_iflag = tio.c_oflag = tio.c_lflag = 0;
  memset(tio.c_cc, 0, sizeof tio.c_cc);
  tio.c_cc[VMIN] = 1;
  tio.c_cc[VTIME] = 1;
  tcsetattr(fd, TCSANOW, &tio);
  DRAVON_LOG(3, TAG_UART, "After Setup UART Flag %08x\n", static_cast<unsigned>(tio.c_cflag));
  return 1;
}

int IsZWave(int fd) {
  if (!InitUart(fd, 115200)) return 0;
  static const uint8_t probe[5] = {SOF, 0x03, REQUEST, FUNC_ID_ZW_GET_VERSION, 0xE9};  // with its checksum
  if (::write(fd, probe, sizeof probe) != 5) {
    DRAVON_LOG(6, TAG_UART, "Uart Write Fail.\n");
    return 0;
  }
  DV_Sleep(200);
  uint8_t buf[32];
  ssize_t n = ::read(fd, buf, sizeof buf);
  if (n <= 0) {
    DRAVON_LOG(6, TAG_UART, "Uart Read Fail. err:%s\n", strerror(errno));
    return 0;
  }
  do {
    DV_Sleep(20);
  } while (::read(fd, buf, sizeof buf) > 0);
  const uint8_t ack = C_ZWAVE_ACK_FRAME;
  if (::write(fd, &ack, 1) != 1) return 0;
  return 1;
}

void RFDongleAttachPort(RFDongle* m, int fd) {
  m->type = 1;
  if (m->devPath == SdkSettings::get().systemPort) gpSystemDongle = m;
  m->ring.Init(2000);
  m->fd = fd;
  m->parser = PacketParserZwave;
  {
    std::lock_guard<std::recursive_mutex> g(m->devicesLock);
    if (!m->hasDeviceList) CreateNewDevice(m, GetGlobalDeviceID(m->id, 0));
  }
  m->token = 11;
  if (m->type == 1) {
    if (RFDongle* sys = gpSystemDongle) QueueDongleJob(sys, JOB_SYSTEM_M0_VERSION, 0, JOB_QUEUE_QUICK);
    QueueDongleJob(m, JOB_ZWAVE_INIT_MODULE, 0, JOB_QUEUE_EXTRA, 0, JOB_FLAG_ENABLE_QUEUE);
  }
}

bool UartControlPass(RFDongle* m, SerialLinkState* st) {
  const int64_t now = MonoSeconds();
  if (now < st->last) st->last = now;
  if (!st->tried || now - st->last >= kOpenPeriodS) {
    st->tried = true;
    st->last = now;
    TryOpen(m);
    st->lastByteUs = MonoMicros();
  }
  if (m->id != ONVIF_DONGLE_ID && m->fd < 0) return true;

  const int got = m->ring.ReadFromFd(m->fd);
  if (got < 0) {
    DRAVON_LOG(6, TAG_UART, "UartRead error, release port. err:%s\n", strerror(errno));
    ReleaseRFDongle(m);
    return true;
  }
  if (got > 0) {
    st->lastByteUs = MonoMicros();
    const std::vector<uint8_t> data = m->ring.CopyData();
    ParserFn parse = m->parser;
    const size_t used = parse ? parse(data.data(), data.size(), m) : data.size();
    m->ring.Consume(used);
    if (m->ring.used() > 0) {
      DRAVON_LOG(2, TAG_UART, "%s Data Packet not finish, continue wait don't TX.\n", __func__);
      return false;
    }
  } else if (m->ring.used() > 0) {
    // A frame start with nothing behind it: drop it after 1.5 s of silence.
    if (MonoMicros() - st->lastByteUs < kPartialFrameDropUs) return true;
    DRAVON_LOG(5, TAG_UART, "partial frame of %d bytes dropped after silence\n", static_cast<int>(m->ring.used()));
    m->ring.Consume(m->ring.used());
  }

  bool queued;
  {
    std::lock_guard<std::mutex> g(m->sendLock);
    queued = !m->sendQueue.empty();
  }
  if (queued) {
    if (m->rfBusy == 0) {
      std::vector<uint8_t> frame;
      {
        std::lock_guard<std::mutex> g(m->sendLock);
        UartPacketPtr p = std::move(m->sendQueue.front());
        m->sendQueue.pop_front();
        DRAVON_LOG(2, TAG_UART, "ZWAVE Packet to send. s:%d p:%08X\n", static_cast<int>(m->sendQueue.size()),
                   static_cast<unsigned>(reinterpret_cast<uintptr_t>(p.get())));
        m->rfBusy = 1;
        frame = p->frame;
        ZWaveFillUartSerialCommandFromPacket(m, std::move(p));
      }
      WriteInFlight(m, frame, "+++ write size:%d \n");
      return false;
    }
    if (m->retryWait != 0) {
      const int32_t t = m->timeout;
      if (t != 0 && MonoSeconds() >= t) {
        DRAVON_LOG(2, TAG_UART, "$$$$$ Found Timeout.. \n");
        m->timeout = 0;
        m->rfBusy = 0;
      }
    } else {
      std::vector<uint8_t> frame;
      {
        std::lock_guard<std::mutex> g(m->sendLock);
        ++m->retryCount;
        if (m->retryCount < 6 && m->inFlight) {
          m->retryWait = 5;
          frame = m->inFlight->frame;
        }
      }
      if (!frame.empty()) {
        WriteInFlight(m, frame, "+++ write again size:%d \n");
      } else {
        DRAVON_LOG(2, TAG_UART, "@@@ Serial API Send Cmd Failed.\n");
        m->timeout = 0;
        m->rfBusy = 0;
      }
    }
  }
  return got == 0;
}

void UartControlWait(RFDongle* m, SerialLinkState* st) {
  const int64_t nowUs = MonoMicros();
  int64_t dueUs = -1;
  auto due = [&](int64_t us) {
    if (dueUs < 0 || us < dueUs) dueUs = us;
  };
  const int fd = m->fd;
  const bool partial = fd >= 0 && m->ring.used() > 0;
  if (fd < 0) {
    if (m->id != ONVIF_DONGLE_ID) due((st->last + kOpenPeriodS) * 1000000);
  } else if (partial) {
    // Nothing is written while a frame is incomplete: its rest or its drop comes first.
    due(st->lastByteUs + kPartialFrameDropUs);
  }
  bool queued;
  {
    std::lock_guard<std::mutex> g(m->sendLock);
    queued = !m->sendQueue.empty();
  }
  if (queued && !partial) {
    // A free link or a retransmission that fell due is work for now; otherwise the time-out is the
    // deadline, and the timer's tick wakes us when a retransmission falls due.
    if (m->rfBusy == 0 || m->retryWait == 0) return;
    if (const int32_t t = m->timeout) due(int64_t{t} * 1000000);
  }
  int ms = -1;
  if (dueUs >= 0) {
    if (dueUs <= nowUs) return;
    ms = static_cast<int>(std::min<int64_t>((dueUs - nowUs + 999) / 1000, 60000));
  }
  // A port that hung up stays readable with nothing to read: look at it again only every 10 ms.
  const bool watchPort = fd >= 0 && !st->portHangup;
  if (fd >= 0 && st->portHangup) ms = ms < 0 ? 10 : std::min(ms, 10);
  st->portHangup = false;
  struct pollfd fds[2] = {{m->wake.fd, POLLIN, 0}, {fd, POLLIN, 0}};
  const int n = poll(fds, watchPort ? 2 : 1, ms);
  if (n <= 0) return;
  if (fds[0].revents) DrainSerialWake(m);
  st->portHangup = watchPort && (fds[1].revents & (POLLHUP | POLLERR | POLLNVAL));
}

int UartControlThreadStart() {
  if (gUartRunning) return 1;
  RFDongle* m = GetDongleByIDX(0);
  gUartRunning = true;
  try {
    gUartThread = std::thread([m] {
      SerialLinkState st;
      while (gUartRunning) {
        if (UartControlPass(m, &st)) UartControlWait(m, &st);
      }
      DRAVON_LOG(3, TAG_UART, "Release all RF Dongle.\n");
      ReleaseRFDongle(m);
    });
  } catch (const std::system_error&) {
    gUartRunning = false;
    DRAVON_LOG(3, TAG_UART, "Thread for UART Control creation failed!\n");
    return 0;
  }
  return 1;
}

// Stops and joins the serial thread first, so nothing it uses is freed under it.
void UartControlThreadStop() {
  if (!gUartThread.joinable()) return;
  gUartRunning = false;
  WakeSerialThread(GetDongleByIDX(0));
  gUartThread.join();
  FreeEventList();
}

bool UartControlThreadRunning() { return gUartRunning; }
