// The products the gateway knows: product codes, default names and the configuration parameters
// read after inclusion, and the rules that turn a device's Manufacturer Specific data into its
// 32-bit product code.
#pragma once

#include <cstdint>
#include <initializer_list>
#include <string>
#include <vector>

// Code of every product that neither the table nor the manufacturer rules know.
constexpr uint32_t UNKNOWN_PRODUCT_CODE = 0x01FF0101;

struct ProductInfo {
  uint32_t globalProductCode = 0;
  uint16_t codeHigh = 0;  // globalProductCode >> 16
  uint16_t productType = 0;
  uint16_t productId = 0;
  std::string productName;
  std::vector<uint32_t> configParams;  // in the order added
};

// Rows in the order added; lookups walk from the first and the first match wins.
using ProductList = std::vector<ProductInfo>;

// Appends a row with the parameters first..last (none when last < first), then `further`.
void AddProductInfo(ProductList& list, uint32_t code, const char* name, uint16_t productType, uint16_t productId,
                    uint32_t firstParam, uint32_t lastParam, std::initializer_list<uint32_t> further = {});
// Appends the known products.
void initProductList(ProductList& list);

// The daemon's product table: built by initProductList on first use (start-up), then never
// changed, so any thread reads it without a lock.
const ProductList& productListHead();

// Name of the first row with that code, or "UNKNOW". The text lives as long as the process.
const char* GetProductDefaultAlias(uint32_t code);
// Configuration parameters of the first row with that code; empty for an unknown code.
const std::vector<uint32_t>& GetProductConfigParams(uint32_t code);

// Product code from Manufacturer Specific data. The table's sensor with product id 2 is told apart
// by its configuration parameters 3 and 5, as read from the device (-1 when never reported).
uint32_t ProductCodeFromManufacturerData(uint16_t manufacturerId, uint16_t productType, uint16_t productId,
                                         int32_t configParam3, int32_t configParam5);
