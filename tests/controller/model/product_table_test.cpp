// The product table, default names and the product codes that Manufacturer Specific data give.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "log_capture.h"
#include "model/product_table.h"

namespace {

using Params = std::vector<uint32_t>;

TEST(ProductTable, RowsKeepTheirOrderCodesNamesAndParameterLists) {
  const ProductList& table = productListHead();
  ASSERT_EQ(table.size(), 69u);

  struct Row {
    size_t index;  // 1-based, as listed
    uint32_t code;
    uint16_t type, id;
    const char* name;
    Params params;
  };
  const Row rows[] = {
      {1, 0x01010101, 0x0001, 0x0003, "Wall Switch ", {1, 2, 3, 4, 5, 6, 7, 8, 9, 10}},
      {3, 0x01010102, 0x0001, 0x0004, "Wall Switch ", {1, 2}},
      {5, 0x01010104, 0x0001, 0x0006, "Roller Shutter ", {1, 2, 3, 4, 5, 6}},
      {8, 0x01010107, 0x0001, 0x0001, "Energy Plug ", {1, 2, 3, 4, 5, 6, 7, 8, 9}},
      {14, 0x01010B58, 0x000B, 0x0058, "Wall Switch ", {1, 2, 3, 4, 5, 6}},
      {19, 0x20010106, 0x2001, 0x0106, "Door/Window sensor (ZD2102)", {1, 2}},
      {20, 0x20020205, 0x2002, 0x0205, "PIR sensor (ZP3102)", {1, 2}},
      {24, 0x01010201, 0x0002, 0x0019, "Door Sensor ", {2, 3, 4, 5, 6, 8, 9, 10, 11, 12, 13}},
      {25, 0x01010202, 0x0002, 0x0002, "Multi-Sensor ", {2, 3, 4, 5, 6, 8, 9, 10, 11, 12, 13}},
      {28, 0x0101020D, 0x0002, 0x000D, "PIR ", {2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 20, 21, 22}},
      {33, 0x0101021B, 0x0002, 0x001B, "Multi-Sensor ", {0}},
      {34, 0x0101021E, 0x0002, 0x001E, "Smoke ", {0, 7, 10}},
      {35, 0x0101021F, 0x0002, 0x001F, "Flood Multi-Sensor ", {0, 1, 2, 5, 6, 7, 10, 13, 14, 15, 20, 21, 23}},
      {37, 0x01010221, 0x0002, 0x0021, "Flood Sensor ", {0, 1, 2, 5, 6, 7, 10, 13, 14, 15, 20, 21, 23}},
      {38, 0x0101040A, 0x0004, 0x000A, "Siren ", {0, 2}},
      {39, 0x0101050B, 0x0005, 0x000B, "Dimmer ", {0}},
      {41, 0x0101062E, 0x0006, 0x002E, "Power Meter ", {1, 2, 3, 4, 5}},
      {43, 0x0101081D, 0x0008, 0x001D, "Remote ", {82, 83, 84, 85, 86, 87, 88, 89, 2, 7, 10}},
      {47, 0x01020201, 0x0002, 0x0001, "Button ", {0, 1, 2, 10, 20, 24}},
      {48, 0x01010235, 0x0002, 0x0035, "PIR Sensor ", {6, 7, 8, 9, 10, 2, 3, 20}},
      {50, 0x01010234, 0x0002, 0x0034, "Door/Window sensor ", {0}},
      {52, 0x0101026A, 0x0002, 0x006A, "Door/Lock sensor ", {0}},
      {53, 0x01010A6F, 0x000A, 0x006F, "Door/Lock keypad ", {0}},
      {54, 0x01010A69, 0x000A, 0x0069, "Door/Lock", {0}},
      {55, 0x01010252, 0x0002, 0x0052, "CO2/VOC ", {0}},
      {56, 0x01010270, 0x0002, 0x0070, "3 in 1 motion ", {0}},
      {57, 0x0101026B, 0x0002, 0x006B, "CO2 ", {0}},
      {58, 0x01010531, 0x0005, 0x0031, "Dimmer(Lamp Holder) ", {1, 2, 3, 4}},
      {62, 0x01010167, 0x0001, 0x0067, "Smart switch ", {1, 2, 3, 4}},
      {64, 0x0101014D, 0x0001, 0x004D, "Smart switch ", {0}},
      {65, 0x0B001001, 0x0002, 0x0021, "Fibaro Flood sensor FGFS-101", {1, 2}},
      {66, 0x00000504, 0x0005, 0x0004, "Danfoss living connect", {1, 2}},
      {67, 0x0101FF12, 0x00FF, 0x0012, "Smart switch", {1, 2, 3, 4, 5, 6, 7, 8, 9, 10}},
      {69, 0x01010172, 0x0001, 0x0072, "Smart switch", {1, 2, 3, 4, 5, 6, 7, 8, 9, 10}},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE("row " + std::to_string(r.index));
    const ProductInfo& p = table[r.index - 1];
    EXPECT_EQ(p.globalProductCode, r.code);
    EXPECT_EQ(p.codeHigh, r.code >> 16);
    EXPECT_EQ(p.productType, r.type);
    EXPECT_EQ(p.productId, r.id);
    EXPECT_EQ(p.productName, r.name);
    EXPECT_EQ(p.configParams, r.params);
  }
}

TEST(ProductTable, AddProductInfoTakesTheRangeThenTheFurtherParameters) {
  ProductList list;
  AddProductInfo(list, 0x01010101, "A ", 1, 3, 0, 0);
  AddProductInfo(list, 0x01010102, "B", 1, 4, 5, 4, {9, 1});
  AddProductInfo(list, 0xFFFF0000, "C", 1, 5, 0xFFFFFFFE, 0xFFFFFFFF);
  ASSERT_EQ(list.size(), 3u);
  EXPECT_EQ(list[0].configParams, Params({0}));
  EXPECT_EQ(list[1].configParams, Params({9, 1}));
  EXPECT_EQ(list[2].configParams, Params({0xFFFFFFFE, 0xFFFFFFFF}));
  EXPECT_EQ(list[2].codeHigh, 0xFFFF);
}

TEST(ProductTable, DefaultAliasAndParametersOfTheFirstRowWithTheCode) {
  dravon::test::LogCapture log;
  EXPECT_STREQ(GetProductDefaultAlias(0x01010101), "Wall Switch ");
  EXPECT_STREQ(GetProductDefaultAlias(0x01010A69), "Door/Lock");
  EXPECT_STREQ(GetProductDefaultAlias(UNKNOWN_PRODUCT_CODE), "UNKNOW");
  EXPECT_TRUE(log.has(3, "found ProductCode: 0x1010101, info->productName: Wall Switch \n"));
  EXPECT_TRUE(log.has(6, "not found ProductCode: 0x1ff0101\n"));

  EXPECT_EQ(GetProductConfigParams(0x0101040A), Params({0, 2}));
  EXPECT_TRUE(GetProductConfigParams(0x12345678).empty());
}

TEST(ProductCode, FromManufacturerData) {
  constexpr int32_t kUnread = -1;
  struct Case {
    uint16_t manufacturer, type, id;
    int32_t param3, param5;
    uint32_t code;
  };
  const Case cases[] = {
      // Table manufacturers: the row of type and id.
      {0x013C, 0x0001, 0x0003, kUnread, kUnread, 0x01010101},
      {0x0000, 0x0001, 0x0061, kUnread, kUnread, 0x01010161},
      {0x0249, 0x00FE, 0x0012, kUnread, kUnread, 0x0101FE12},
      {0x0154, 0x0002, 0x0021, kUnread, kUnread, 0x01010221},  // before the row with the same type and id
      {0x0118, 0x0001, 0x0002, kUnread, kUnread, UNKNOWN_PRODUCT_CODE},
      // The row with product id 2: configuration parameters 3 and 5 choose.
      {0x013C, 0x0002, 0x0002, 0, 0x04, 0x01010202},
      {0x013C, 0x0002, 0x0002, 0, 0x10, 0x01010201},
      {0x013C, 0x0002, 0x0002, 1, 0x00, 0x01010202},
      {0x013C, 0x0002, 0x0002, 7, 0x05, 0x01010203},
      {0x013C, 0x0002, 0x0002, kUnread, kUnread, 0x01010203},
      {0x013C, 0x0002, 0x0002, 0, kUnread, 0x01010202},
      // Manufacturer rules.
      {0x010F, 0x0B00, 0x1001, kUnread, kUnread, 0x0B001001},
      {0x010F, 0x0801, 0x2001, kUnread, kUnread, 0x08012001},
      {0x010F, 0x0D01, 0x2000, kUnread, kUnread, 0x0D012000},
      {0x010F, 0x0701, 0x1001, kUnread, kUnread, 0x07011001},
      {0x010F, 0x0900, 0x1000, kUnread, kUnread, 0x09001000},
      {0x010F, 0x0900, 0x1001, kUnread, kUnread, UNKNOWN_PRODUCT_CODE},
      {0x5254, 0x0001, 0x8510, kUnread, kUnread, 0x00008510},
      {0x5254, 0x7777, 0x8377, kUnread, kUnread, 0x52548377},
      {0x5254, 0x0000, 0x8371, kUnread, kUnread, 0x52548371},
      {0x5254, 0x0000, 0x8290, kUnread, kUnread, 0x52548290},
      {0x015F, 0x3131, 0x9999, kUnread, kUnread, 0x00005131},
      {0x015F, 0x4121, 0x0001, kUnread, kUnread, 0x00005121},
      {0x015F, 0x3111, 0x0001, kUnread, kUnread, 0x00005111},
      {0x015F, 0xC521, 0x0001, kUnread, kUnread, 0x00005211},
      {0x015F, 0xC421, 0x0001, kUnread, kUnread, 0x00004211},
      {0x030F, 0x0020, 0x0001, kUnread, kUnread, 0x00010020},
      {0x0086, 0x0002, 0x0064, kUnread, kUnread, 0x00000064},
      {0x0086, 0x0003, 0x0081, kUnread, kUnread, 0x00000081},
      {0x016A, 0x0102, 0x0070, kUnread, kUnread, 0x00000070},
      {0x0363, 0x0001, 0x0005, kUnread, kUnread, 0x00050005},
      {0x0002, 0x0005, 0x1234, kUnread, kUnread, 0x00000504},
      {0x0109, 0x2021, 0x2101, kUnread, kUnread, 0x20212101},
      {0x0109, 0x2001, 0x0205, kUnread, kUnread, UNKNOWN_PRODUCT_CODE},
      {0x001A, 0x574D, 0x0000, kUnread, kUnread, 0x001A574D},
      {0x001A, 0x4441, 0x0000, kUnread, kUnread, 0x001A4441},
      {0x0212, 0xFFFF, 0xFFFF, kUnread, kUnread, 0x02120001},
      {0x0129, 0x8002, 0x1000, kUnread, kUnread, 0x01290001},
      {0x0260, 0x8003, 0x1000, kUnread, kUnread, 0x10008003},
      {0x0068, 0x0003, 0x0016, kUnread, kUnread, 0x00680001},
      {0x0258, 0x0003, 0x108B, kUnread, kUnread, 0x0003108B},
      {0x0258, 0x0003, 0x108C, kUnread, kUnread, UNKNOWN_PRODUCT_CODE},
      {0x1234, 0x0001, 0x0003, kUnread, kUnread, UNKNOWN_PRODUCT_CODE},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::Message() << std::hex << "manufacturer 0x" << c.manufacturer << " type 0x" << c.type
                                      << " id 0x" << c.id << std::dec << " p3 " << c.param3 << " p5 " << c.param5);
    EXPECT_EQ(ProductCodeFromManufacturerData(c.manufacturer, c.type, c.id, c.param3, c.param5), c.code);
  }
}

TEST(ProductCode, LogsTheManufacturerAndTheMatch) {
  {
    dravon::test::LogCapture log;
    ProductCodeFromManufacturerData(0x030F, 0x0020, 0x0001, -1, -1);
    EXPECT_TRUE(log.has(4, "manufactor_VEMMIO: Product type 0x20    Product ID 0x1\n"));
    EXPECT_TRUE(log.has(4, "match to the smart button\n"));
  }
  {
    dravon::test::LogCapture log;
    ProductCodeFromManufacturerData(0x010F, 0x0B00, 0x1001, -1, -1);
    EXPECT_TRUE(log.has(4, "manufactor Fibaro: Product type 0xb00    Product ID 0x1001\n"));
    EXPECT_TRUE(log.has(4, "match to the flood sensor\n"));
  }
  {
    dravon::test::LogCapture log;
    ProductCodeFromManufacturerData(0x0212, 0xFFFF, 0xFFFF, -1, -1);
    const auto lines = log.lines();
    ASSERT_EQ(lines.size(), 1u);  // no manufacturer line for an unnamed one
    EXPECT_EQ(lines[0].msg, "match to YALE\n");
    EXPECT_EQ(lines[0].tag, "DEVICE");
  }
  {
    dravon::test::LogCapture log;
    ProductCodeFromManufacturerData(0xABCD, 1, 1, -1, -1);
    EXPECT_TRUE(log.has(6, "unknown manufactor: 0xabcd\n"));
  }
  {
    dravon::test::LogCapture log;
    ProductCodeFromManufacturerData(0x013C, 0x0001, 0x0061, -1, -1);
    EXPECT_EQ(log.lines().size(), 2u);  // one line per row walked, up to the match
    EXPECT_TRUE(log.has(3, "productType: 0x1 0x1, productID: 0x61 0x61\n"));
  }
}

}  // namespace
