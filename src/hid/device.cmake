# Device access: support list, command transport, commands, firmware write.
# tq_hid uses hidapi's header only; the program links the real library through
# tq_hid_real, the tests link the simulated one (tq_sim_hid) instead.
pkg_check_modules(HIDAPI REQUIRED IMPORTED_TARGET hidapi-hidraw)
pkg_check_modules(TOMLPP REQUIRED IMPORTED_TARGET tomlplusplus)

add_library(tq_hid STATIC
  ${CMAKE_CURRENT_LIST_DIR}/support_config.cpp
  ${CMAKE_CURRENT_LIST_DIR}/tq_device.cpp
  ${CMAKE_CURRENT_LIST_DIR}/commands.cpp
  ${CMAKE_CURRENT_LIST_DIR}/firmware.cpp)
target_include_directories(tq_hid PUBLIC ${PROJECT_SOURCE_DIR}/src ${HIDAPI_INCLUDE_DIRS})
target_link_libraries(tq_hid PUBLIC tq_runtime PkgConfig::TOMLPP)

add_library(tq_hid_real INTERFACE)
target_link_libraries(tq_hid_real INTERFACE tq_hid PkgConfig::HIDAPI)
