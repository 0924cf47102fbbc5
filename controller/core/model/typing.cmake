# The controller daemon's product table, gateway types and event codes: plain lookups without a
# link to the module, linked into dravon-sdk and its tests alike.
if(NOT TARGET dravon-sdk-typing)
  add_library(dravon-sdk-typing STATIC
    ${CMAKE_CURRENT_LIST_DIR}/product_table.cpp
    ${CMAKE_CURRENT_LIST_DIR}/gw_types.cpp
    ${CMAKE_CURRENT_LIST_DIR}/event_codes.cpp)
  target_include_directories(dravon-sdk-typing PUBLIC ${CMAKE_CURRENT_LIST_DIR}/..)
  target_link_libraries(dravon-sdk-typing PUBLIC dravon-base dravonlog)
endif()
