# The command test page and the receiver test page.
add_library(tq_device_pages STATIC
  ${CMAKE_CURRENT_LIST_DIR}/cmd_tmp_test.cpp
  ${CMAKE_CURRENT_LIST_DIR}/test24_new.cpp
  ${CMAKE_CURRENT_LIST_DIR}/device_page_widgets.cpp)
target_include_directories(tq_device_pages PUBLIC ${PROJECT_SOURCE_DIR}/src)
target_link_libraries(tq_device_pages PUBLIC tq_ui tq_device_sources)
