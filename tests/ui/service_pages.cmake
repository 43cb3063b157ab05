# The service pages against local HTTP and game services.
tq_add_test(NAME service_pages_test
  SOURCES fw_upload_test.cpp mirth_loot_page_test.cpp ${PROJECT_SOURCE_DIR}/tests/proto/game_servers.cpp
  LIBS tq_service_pages tq_api_test_support)
target_include_directories(service_pages_test PRIVATE ${PROJECT_SOURCE_DIR}/tests/proto)
