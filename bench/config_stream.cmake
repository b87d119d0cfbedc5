# The configuration stream's parser and writer over one section of many entries.
add_executable(config_stream_bench ${CMAKE_CURRENT_LIST_DIR}/config_stream_bench.cpp)
target_link_libraries(config_stream_bench PRIVATE jcf benchmark::benchmark)
