// The product table and the product-code rules for each manufacturer the gateway knows.
// Messages go to the "DEVICE" tag.
#include "model/product_table.h"

#include <dravonlog.h>

namespace {

constexpr const char* kTag = "DEVICE";

}  // namespace

void AddProductInfo(ProductList& list, uint32_t code, const char* name, uint16_t productType, uint16_t productId,
                    uint32_t firstParam, uint32_t lastParam, std::initializer_list<uint32_t> further) {
  ProductInfo row;
  row.globalProductCode = code;
  row.codeHigh = static_cast<uint16_t>(code >> 16);
  row.productType = productType;
  row.productId = productId;
  row.productName = name;
  if (lastParam >= firstParam)
    for (uint32_t p = firstParam;; ++p) {
      row.configParams.push_back(p);
      if (p == lastParam) break;
    }
  row.configParams.insert(row.configParams.end(), further.begin(), further.end());
  list.push_back(std::move(row));
}

void initProductList(ProductList& list) {
  auto add = [&list](uint32_t code, const char* name, uint16_t type, uint16_t id, uint32_t first, uint32_t last,
                     std::initializer_list<uint32_t> further = {}) {
    AddProductInfo(list, code, name, type, id, first, last, further);
  };
  add(0x01010101, "Wall Switch ", 0x0001, 0x0003, 1, 10);
  add(0x01010161, "Wall Switch ", 0x0001, 0x0061, 1, 10);
  add(0x01010102, "Wall Switch ", 0x0001, 0x0004, 1, 2);
  add(0x01010103, "Wall Switch ", 0x0001, 0x0005, 1, 9);
  add(0x01010104, "Roller Shutter ", 0x0001, 0x0006, 1, 6);
  add(0x01010105, "Wall Switch ", 0x0001, 0x0007, 1, 9);
  add(0x01010106, "Wall Switch ", 0x0001, 0x0008, 1, 6);
  add(0x01010107, "Energy Plug ", 0x0001, 0x0001, 1, 9);
  add(0x01010128, "Wall Switch ", 0x0001, 0x0028, 1, 9);
  add(0x01010129, "Wall Switch ", 0x0001, 0x0029, 1, 9);
  add(0x0101010F, "Wall Switch ", 0x0001, 0x000F, 1, 10);
  add(0x01010162, "Wall Switch ", 0x0001, 0x0062, 1, 10);
  add(0x01010110, "Wall Switch ", 0x0001, 0x0010, 1, 6);
  add(0x01010B58, "Wall Switch ", 0x000B, 0x0058, 1, 6);
  add(0x01010111, "Energy Plug ", 0x0001, 0x0011, 1, 9);
  add(0x01010112, "Wall Switch ", 0x0001, 0x0012, 1, 10);
  add(0x01010113, "Wall Switch ", 0x0001, 0x0013, 1, 2);
  add(0x01010114, "Wall Switch ", 0x0001, 0x0014, 1, 9);
  add(0x20010106, "Door/Window sensor (ZD2102)", 0x2001, 0x0106, 1, 2);
  add(0x20020205, "PIR sensor (ZP3102)", 0x2002, 0x0205, 1, 2);
  add(0x01010115, "Roller Shutter ", 0x0001, 0x0015, 1, 6);
  add(0x01010116, "Wall Switch ", 0x0001, 0x0016, 1, 9);
  add(0x01010117, "Wall Switch ", 0x0001, 0x0017, 1, 6);
  add(0x01010201, "Door Sensor ", 0x0002, 0x0019, 2, 6, {8, 9, 10, 11, 12, 13});
  add(0x01010202, "Multi-Sensor ", 0x0002, 0x0002, 2, 6, {8, 9, 10, 11, 12, 13});
  add(0x01010203, "PIR ", 0x0002, 0x0018, 2, 6, {8, 9, 10, 11, 12, 13});
  add(0x0101020C, "Multi-Sensor ", 0x0002, 0x000C, 2, 13, {20, 21, 22});
  add(0x0101020D, "PIR ", 0x0002, 0x000D, 2, 13, {20, 21, 22});
  add(0x0101020E, "Door Sensor ", 0x0002, 0x000E, 2, 13, {20, 21, 22});
  add(0x01010223, "Multi-Sensor ", 0x0002, 0x0023, 2, 13, {20, 21, 22});
  add(0x01010224, "PIR ", 0x0002, 0x0024, 2, 13, {20, 21, 22});
  add(0x01010225, "Door Sensor ", 0x0002, 0x0025, 2, 13, {20, 21, 22});
  add(0x0101021B, "Multi-Sensor ", 0x0002, 0x001B, 0, 0);
  add(0x0101021E, "Smoke ", 0x0002, 0x001E, 0, 0, {7, 10});
  add(0x0101021F, "Flood Multi-Sensor ", 0x0002, 0x001F, 0, 2, {5, 6, 7, 10, 13, 14, 15, 20, 21, 23});
  add(0x01010220, "Multi-Sensor ", 0x0002, 0x0020, 0, 2, {5, 6, 7, 10, 13, 14, 15, 20, 21, 23});
  add(0x01010221, "Flood Sensor ", 0x0002, 0x0021, 0, 2, {5, 6, 7, 10, 13, 14, 15, 20, 21, 23});
  add(0x0101040A, "Siren ", 0x0004, 0x000A, 0, 0, {2});
  add(0x0101050B, "Dimmer ", 0x0005, 0x000B, 0, 0);
  add(0x0101061A, "Power Meter ", 0x0006, 0x001A, 1, 5);
  add(0x0101062E, "Power Meter ", 0x0006, 0x002E, 1, 5);
  add(0x01010826, "Remote ", 0x0008, 0x0026, 82, 89, {2, 7, 10});
  add(0x0101081D, "Remote ", 0x0008, 0x001D, 82, 89, {2, 7, 10});
  add(0x01010827, "Remote ", 0x0008, 0x0027, 82, 89, {2, 7, 10});
  add(0x01010922, "Button ", 0x0009, 0x0022, 0, 2, {10, 20, 24});
  add(0x01010939, "Button ", 0x0009, 0x0039, 0, 2, {10, 20, 24});
  add(0x01020201, "Button ", 0x0002, 0x0001, 0, 2, {10, 20, 24});
  add(0x01010235, "PIR Sensor ", 0x0002, 0x0035, 6, 10, {2, 3, 20});
  add(0x01010250, "PIR Sensor ", 0x0002, 0x0050, 6, 10, {2, 3, 20});
  add(0x01010234, "Door/Window sensor ", 0x0002, 0x0034, 0, 0);
  add(0x01010236, "Door/Window sensor ", 0x0002, 0x0036, 0, 0);
  add(0x0101026A, "Door/Lock sensor ", 0x0002, 0x006A, 0, 0);
  add(0x01010A6F, "Door/Lock keypad ", 0x000A, 0x006F, 0, 0);
  add(0x01010A69, "Door/Lock", 0x000A, 0x0069, 0, 0);
  add(0x01010252, "CO2/VOC ", 0x0002, 0x0052, 0, 0);
  add(0x01010270, "3 in 1 motion ", 0x0002, 0x0070, 0, 0);
  add(0x0101026B, "CO2 ", 0x0002, 0x006B, 0, 0);
  add(0x01010531, "Dimmer(Lamp Holder) ", 0x0005, 0x0031, 1, 4);
  add(0x01010551, "Dimmer ", 0x0005, 0x0051, 1, 4);
  add(0x01010560, "Dimmer ", 0x0005, 0x0060, 1, 4);
  add(0x01010565, "Dimmer ", 0x0005, 0x0065, 1, 4);
  add(0x01010167, "Smart switch ", 0x0001, 0x0067, 1, 4);
  add(0x01010173, "Smart switch ", 0x0001, 0x0073, 1, 4);
  add(0x0101014D, "Smart switch ", 0x0001, 0x004D, 0, 0);
  add(0x0B001001, "Fibaro Flood sensor FGFS-101", 0x0002, 0x0021, 1, 2);
  add(0x00000504, "Danfoss living connect", 0x0005, 0x0004, 1, 2);
  add(0x0101FF12, "Smart switch", 0x00FF, 0x0012, 1, 10);
  add(0x0101FE12, "Smart switch", 0x00FE, 0x0012, 1, 10);
  add(0x01010172, "Smart switch", 0x0001, 0x0072, 1, 10);
}

const ProductList& productListHead() {
  static const ProductList table = [] {
    ProductList list;
    initProductList(list);
    return list;
  }();
  return table;
}

namespace {

const ProductInfo* FindProductByCode(uint32_t code) {
  for (const auto& row : productListHead())
    if (row.globalProductCode == code) return &row;
  return nullptr;
}

// Manufacturers whose products the table lists by product type and id.
constexpr uint16_t kTableManufacturers[] = {0x013C, 0x0000, 0x0154, 0x0175, 0x0108, 0x0408, 0x0135, 0x0118, 0x0249};

uint32_t ProductCodeFromTable(uint16_t productType, uint16_t productId, int32_t configParam3, int32_t configParam5) {
  for (const auto& row : productListHead()) {
    dravon_log_write(3, __func__, __LINE__, kTag, "productType: 0x%x 0x%x, productID: 0x%x 0x%x\n", row.productType,
                     productType, row.productId, productId);
    if (row.productType != productType || row.productId != productId) continue;
    if (row.productId != 2) return row.globalProductCode;
    // One row stands for three products, told apart by two of the device's configuration values.
    const bool bit4 = (static_cast<uint32_t>(configParam5) & 0x04) != 0;
    if (configParam3 == 0) return bit4 ? 0x01010202 : 0x01010201;
    return bit4 ? 0x01010203 : 0x01010202;
  }
  return UNKNOWN_PRODUCT_CODE;
}

constexpr int kAny = -1;
constexpr uint32_t kTypeAndId = 0;  // the code is product type << 16 | product id

struct ManufacturerRule {
  uint16_t manufacturer;
  int productType;  // kAny: not compared
  int productId;    // kAny: not compared
  uint32_t code;
  const char* matchText;
};

constexpr ManufacturerRule kManufacturerRules[] = {
    {0x010F, 0x0B00, 0x1001, 0x0B001001, "match to the flood sensor\n"},
    {0x010F, 0x0800, 0x1001, kTypeAndId, "match to the motion sensor\n"},
    {0x010F, 0x0801, 0x2001, kTypeAndId, "match to the motion sensor\n"},
    {0x010F, 0x0D01, 0x2000, kTypeAndId, "match to the motion sensor\n"},
    {0x010F, 0x0801, 0x1001, kTypeAndId, "match to the motion sensor\n"},
    {0x010F, 0x0700, 0x1000, kTypeAndId, "match to the door/window sensor\n"},
    {0x010F, 0x0701, 0x1001, kTypeAndId, "match to the door/window sensor\n"},
    {0x010F, 0x0900, 0x1000, 0x09001000, "match to the switch color\n"},
    {0x5254, kAny, 0x8510, 0x00008510, "match to the scene switch\n"},
    {0x5254, kAny, 0x8377, 0x52548377, "match to the scene switch\n"},
    {0x5254, kAny, 0x8371, 0x52548371, "match to the AV IR extender\n"},
    {0x5254, kAny, 0x8490, 0x52548490, "match to the ZXT-600\n"},
    {0x5254, kAny, 0x8290, 0x52548290, "match to the ZXT-600\n"},
    {0x015F, 0x3141, kAny, 0x00003141, "match to the scene switch\n"},
    {0x015F, 0x5131, kAny, 0x00005131, "match to the scene switch\n"},
    {0x015F, 0x3131, kAny, 0x00005131, "match to the scene switch\n"},
    {0x015F, 0x5121, kAny, 0x00005121, "match to the scene switch\n"},
    {0x015F, 0x3121, kAny, 0x00005121, "match to the scene switch\n"},
    {0x015F, 0x4121, kAny, 0x00005121, "match to the scene switch\n"},
    {0x015F, 0x5111, kAny, 0x00005111, "match to the scene switch\n"},
    {0x015F, 0x3111, kAny, 0x00005111, "match to the scene switch\n"},
    {0x015F, 0x4111, kAny, 0x00005111, "match to the scene switch\n"},
    {0x015F, 0xC521, kAny, 0x00005211, "match to the scene switch\n"},
    {0x015F, 0xC421, kAny, 0x00004211, "match to the scene switch\n"},
    {0x030F, 0x0020, 0x0001, 0x00010020, "match to the smart button\n"},
    {0x0086, kAny, 0x0064, 0x00000064, "match to the 6 in1 sensor\n"},
    {0x0086, kAny, 0x0070, 0x00000070, "match to the door sensor\n"},
    {0x0086, kAny, 0x0082, 0x00000082, "match to the touch wall switch\n"},
    {0x0086, kAny, 0x0081, 0x00000081, "match to the touch wall switch\n"},
    {0x016A, kAny, 0x0070, 0x00000070, "match to the door sensor\n"},
    {0x0363, kAny, 0x0005, 0x00050005, "match to the Curtain\n"},
    {0x0002, 0x0005, kAny, 0x00000504, "match to the danfoss setpoint thermostat\n"},
    {0x0109, 0x2001, 0x0106, 0x20010106, "match to vision door\n"},
    {0x0109, 0x2002, 0x0205, 0x20020205, "match to the vision PIR\n"},
    {0x0109, 0x2021, 0x2101, 0x20212101, "match to the vision 4in1\n"},
    {0x001A, 0x4243, 0x0000, 0x001A4243, "match to Cooper RF9575\n"},
    {0x001A, 0x574D, 0x0000, 0x001A574D, "match to Cooper RFWC5DW\n"},
    {0x001A, 0x5352, 0x0000, 0x001A5352, "match to Cooper RF9517DW\n"},
    {0x001A, 0x4441, 0x0000, 0x001A4441, "match to Cooper RF9542ZDW\n"},
    {0x0212, 0xFFFF, 0xFFFF, 0x02120001, "match to YALE\n"},
    {0x0129, 0x8002, 0x1000, 0x01290001, "match to ASSA ABOLY\n"},
    {0x0260, 0x8003, 0x1000, 0x10008003, "match to HEIMEN Gas sensor\n"},
    {0x0068, 0x0003, 0x0016, 0x00680001, "match to Goodway PANIC\n"},
    {0x0258, 0x0003, 0x108B, 0x0003108B, "match to Goodway PANIC\n"},
};

// The line logged before a manufacturer's products are matched; none for the unnamed ones.
struct ManufacturerName {
  uint16_t manufacturer;
  const char* prefix;
};

constexpr ManufacturerName kManufacturerNames[] = {
    {0x010F, "manufactor Fibaro"}, {0x5254, "manufactor Remotec"}, {0x015F, "manufactor MCOHOME"},
    {0x030F, "manufactor_VEMMIO"}, {0x0086, "manufactor AEOTEC"},  {0x016A, "manufactor AEOTEC"},
    {0x0363, "manufactor Bella"},  {0x0002, "manufactor DANFOSS"}, {0x0109, "manufactor DANFOSS"},
};

bool IsRuleManufacturer(uint16_t manufacturer) {
  for (const auto& rule : kManufacturerRules)
    if (rule.manufacturer == manufacturer) return true;
  return false;
}

uint32_t ProductCodeFromRules(uint16_t manufacturer, uint16_t productType, uint16_t productId) {
  if (!IsRuleManufacturer(manufacturer)) {
    dravon_log_write(6, __func__, __LINE__, kTag, "unknown manufactor: 0x%x\n", manufacturer);
    return UNKNOWN_PRODUCT_CODE;
  }
  for (const auto& name : kManufacturerNames)
    if (name.manufacturer == manufacturer)
      dravon_log_write(4, __func__, __LINE__, kTag, "%s: Product type 0x%x    Product ID 0x%x\n", name.prefix,
                       productType, productId);
  for (const auto& rule : kManufacturerRules) {
    if (rule.manufacturer != manufacturer) continue;
    if (rule.productType != kAny && rule.productType != productType) continue;
    if (rule.productId != kAny && rule.productId != productId) continue;
    dravon_log_write(4, __func__, __LINE__, kTag, "%s", rule.matchText);
    return rule.code != kTypeAndId ? rule.code : (uint32_t{productType} << 16 | productId);
  }
  return UNKNOWN_PRODUCT_CODE;
}

}  // namespace

const char* GetProductDefaultAlias(uint32_t code) {
  if (const ProductInfo* row = FindProductByCode(code)) {
    dravon_log_write(3, __func__, __LINE__, kTag, "found ProductCode: 0x%x, info->productName: %s\n", code,
                     row->productName.c_str());
    return row->productName.c_str();
  }
  dravon_log_write(6, __func__, __LINE__, kTag, "not found ProductCode: 0x%x\n", code);
  return "UNKNOW";
}

const std::vector<uint32_t>& GetProductConfigParams(uint32_t code) {
  static const std::vector<uint32_t> none;
  const ProductInfo* row = FindProductByCode(code);
  return row ? row->configParams : none;
}

uint32_t ProductCodeFromManufacturerData(uint16_t manufacturerId, uint16_t productType, uint16_t productId,
                                         int32_t configParam3, int32_t configParam5) {
  for (uint16_t m : kTableManufacturers)
    if (m == manufacturerId) return ProductCodeFromTable(productType, productId, configParam3, configParam5);
  return ProductCodeFromRules(manufacturerId, productType, productId);
}
