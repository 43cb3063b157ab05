# "💾 PX FW Upgrade" (needs the firmware-upgrade sources).
if(TARGET tq_upgrade_sources)
  add_library(tq_upgrade_page STATIC ${CMAKE_CURRENT_LIST_DIR}/vkt_upgrade.cpp)
  target_include_directories(tq_upgrade_page PUBLIC ${PROJECT_SOURCE_DIR}/src)
  target_link_libraries(tq_upgrade_page PUBLIC tq_ui tq_upgrade_sources)
endif()
