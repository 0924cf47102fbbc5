// The P2P library stand-in's call record var/log/p2ptunnel.log: a link, hard link or FIFO planted
// there is neither written through nor waited on.
#include <gtest/gtest.h>
#include <unistd.h>

#include "../common/planted_files.h"
#include "p2ptunnel_api.h"
#include "temp_dir.h"

namespace {

TEST(P2pTunnelRecord, NothingPlantedIsWrittenThroughOrWaitedOn) {
  dravon::test::TempRoot root;
  const std::string record = root / "/var/log/p2ptunnel.log";
  auto call = [] { IOTC_Set_Device_Name("gw\nroot::0:0::/:/bin/sh"); };
  for (auto planted : dravon::test::kAllPlanted) {
    SCOPED_TRACE(dravon::test::planted_name(planted));
    dravon::test::Plant plant(planted, record, root / "/etc/passwd");
    EXPECT_TRUE(dravon::test::ends_within(call, std::chrono::seconds(5))) << "the call blocked";
    plant.expect_untouched();
  }
  ASSERT_EQ(::unlink(record.c_str()), 0);
  call();
  EXPECT_EQ(dravon::read_file(record), "IOTC_Set_Device_Name(\"gw\nroot::0:0::/:/bin/sh\")\n");
}

}  // namespace
