// The device database image for a full network: 232 devices of four channels, each device with an
// association group of three members, two configuration values and two user codes. Prints the
// build and compression times, stream and image sizes, the restore (parse) time, and the write to
// mtd4 of the flash stand-in against a plain write of the same bytes to a file (median of rounds).
#include <fcntl.h>
#include <unistd.h>
#include <zlib.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <string>
#include <vector>

#include "bench_root.h"
#include "controller.h"
#include "db/data_manager.h"
#include "dravon/mtd.h"
#include "model/records.h"
#include "outside.h"

namespace {

double MedianMs(int rounds, const std::function<void()>& f) {
  std::vector<double> ms;
  for (int i = 0; i < rounds; ++i) {
    const auto t0 = std::chrono::steady_clock::now();
    f();
    ms.push_back(std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count());
  }
  std::sort(ms.begin(), ms.end());
  return ms[ms.size() / 2];
}

void BuildModel() {
  InitAllRFDongle("/dev/ttyACM0");
  RFDongle* m = GetDongleByIDX(0);
  m->fd = 1 << 20;  // counts as open; nothing is written to it
  for (int node = 1; node <= 232; ++node) {
    DevInfoPtr d = CreateNewDevice(m, GetGlobalDeviceID(1, static_cast<uint8_t>(node)));
    d->globalProductCode = 0x01010101u + node;
    snprintf(d->map, sizeof d->map, "room %d", node % 12);
    for (uint8_t ch = 0; ch < 4; ++ch) {
      ChInfoPtr c = ch == 0 ? GetBaseChannel(d) : std::make_shared<ChInfo>();
      if (ch) {
        c->gid = d->gid;
        c->chid = ch;
        d->channels.push_back(c);
      }
      c->functype = ch == 3 ? 28 : 23;
      c->cmdClassList[0] = 0x25;
      c->cmdClassList[1] = 0x86;
      snprintf(c->name, sizeof c->name, "Device %d channel %d", node, ch);
    }
    ChInfoPtr base = GetBaseChannel(d);
    auto g = std::make_shared<ASSOCIATION_CH_INFO>();
    g->groupId = 1;
    g->maxNodes = 5;
    g->nodes = std::make_unique<std::list<AssociationMember>>(
        std::list<AssociationMember>{{0x0101, 0}, {static_cast<uint16_t>(0x0100 + node), 1}, {0x0102, 0}});
    base->lists.groups.push_back(g);
    base->lists.configs.push_back({1, node, 1});
    base->lists.configs.push_back({2, -node, 2});
    for (uint8_t u = 1; u <= 2; ++u) {
      UsercodeInfo c;
      c.userID = u;
      c.status = 1;
      snprintf(reinterpret_cast<char*>(c.code), sizeof c.code, "%04d", node * u);
      base->lists.usercodes.push_back(c);
    }
  }
}

}  // namespace

int main(int argc, char** argv) {
  const int rounds = argc > 1 ? atoi(argv[1]) : 20;
  const std::string root = MakeBenchRoot();
  ResetControllerState("/dev/ttyACM0");
  BuildModel();

  std::vector<uint8_t> stream;
  const double buildMs = MedianMs(rounds, [&] { stream = DataManagerBuildStream(); });
  std::vector<uint8_t> z;
  const double zipMs = MedianMs(rounds, [&] {
    uLongf n = stream.size() + 12;
    z.assign(n, 0);
    compress(z.data(), &n, stream.data(), stream.size());
    z.resize(n);
  });
  std::vector<uint8_t> image = {0x5A, 0x5A, 0xA5, 0xA5};
  for (uint32_t w : {static_cast<uint32_t>(stream.size()), static_cast<uint32_t>(z.size())})
    for (int i = 0; i < 4; ++i) image.push_back(static_cast<uint8_t>(w >> (8 * i)));
  image.insert(image.end(), z.begin(), z.end());

  const double restoreMs = MedianMs(rounds, [&] {
    InitAllRFDongle("/dev/ttyACM0");
    DataManagerParseStream(stream.data(), stream.size());
  });
  if (GetTotalDeviceCount(GetDongleByIDX(0)) != 233) fprintf(stderr, "restore lost devices\n");

  dravon::mtd::create_flash({{"ALL", 0x40000}, {"Bootloader", 0x10000}, {"Config", 0x10000}, {"Factory", 0x10000},
                             {"DeviceDB", 0x40000}});
  const double flashMs = MedianMs(rounds, [&] {
    if (MTD_Write("mtd4", image.data(), image.size()) != 0) fprintf(stderr, "flash write failed\n");
  });
  const std::string plain = root + "/plain.bin";
  const double fileMs = MedianMs(rounds, [&] {
    const int fd = open(plain.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    if (fd < 0 || write(fd, image.data(), image.size()) != static_cast<ssize_t>(image.size())) perror("write");
    close(fd);
  });

  printf("stream %zu bytes, compressed %zu bytes, image %zu bytes\n", stream.size(), z.size(), image.size());
  printf("build %.3f ms, compress %.3f ms, restore %.3f ms (median of %d)\n", buildMs, zipMs, restoreMs, rounds);
  printf("write to mtd4 of the flash stand-in %.3f ms, plain file %.3f ms, ratio %.1f\n", flashMs, fileMs,
         fileMs > 0 ? flashMs / fileMs : 0.0);
  return 0;
}
