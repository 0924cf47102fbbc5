# Product table, gateway types and event codes: the typing library alone.
include(${CMAKE_SOURCE_DIR}/controller/core/model/typing.cmake)
dravon_unit_test(controller_typing_test
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/product_table_test.cpp ${CMAKE_CURRENT_LIST_DIR}/gw_types_test.cpp
          ${CMAKE_CURRENT_LIST_DIR}/event_codes_test.cpp ${CMAKE_CURRENT_LIST_DIR}/../log_root.cpp
  LIBS dravon-sdk-typing)
target_include_directories(controller_typing_test PRIVATE ${CMAKE_CURRENT_LIST_DIR}/..)
