# The service sources against local HTTP and game services.
tq_add_test(NAME service_sources_test
  SOURCES mirth_loot_test.cpp
  LIBS tq_service_sources tq_api_test_support)
target_include_directories(service_sources_test PRIVATE ${PROJECT_SOURCE_DIR}/tests/ui)
