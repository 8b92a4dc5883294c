# The update engine's benchmark driver, built on request: `cmake --build <dir> --target engine_bench`.
# bench/update_engine.py runs it beside sha256sum, find, curl, bsdtar, unzip and 7zz.
add_executable(engine_bench EXCLUDE_FROM_ALL ${CMAKE_SOURCE_DIR}/bench/engine_bench.cpp)
target_link_libraries(engine_bench PRIVATE update_engine)
