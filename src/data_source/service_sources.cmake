# The sources of the service pages: firmware upload and game-service session.
add_library(tq_service_sources STATIC fm_upload.cpp mirth_loot.cpp)
target_include_directories(tq_service_sources PUBLIC ${PROJECT_SOURCE_DIR}/src)
target_link_libraries(tq_service_sources PUBLIC tq_api tq_proto tq_runtime tq_settings)
